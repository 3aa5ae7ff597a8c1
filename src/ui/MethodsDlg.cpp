// SPDX-License-Identifier: GPL-3.0-or-later
#include "MethodsDlg.h"

#include "ArchiveStore.h"
#include "AtomicFile.h"
#include "Prompts.h"
#include "Session.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

std::string NewMethodTemplate() {
    return R"({"name": "New method", "version": 1,
 "instrument": {"head": "ME-30", "tau_range": 10, "d_range": 10,
                "t0": 0, "t1": 1, "t2": 0.5, "d_threshold": 1, "tau_threshold": 1},
 "analysis": {"segment": "up", "objective": "absolute"},
 "results": [
   {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380, "high": 450}]}
)";
}

bool StoreEditedMethod(CArchiveStore& store, Method& edited, const Method* original, QString& note,
                       QString& error) {
    note.clear();
    if (original) {
        edited.uid = original->uid;
        if (MethodToJson(edited) == MethodToJson(*original)) {
            return true;
        }
        const QString uid = QString::fromStdString(original->uid);
        const std::optional<bool> used = store.MethodVersionUsed(uid, edited.version);
        if (!used) {
            error = store.LastError();
            return false;
        }
        if (*used) {
            // Runs name this version: their results must keep pointing at what they were
            // evaluated by.
            const std::optional<Method> newest = store.FindMethod(uid);
            const int next = (newest ? newest->version : edited.version) + 1;
            note = QStringLiteral("Version %1 of \"%2\" has been used by runs and stays as it "
                                  "was; the change is kept as version %3.")
                       .arg(edited.version)
                       .arg(QString::fromStdString(edited.name))
                       .arg(next);
            edited.version = next;
        }
    }
    if (!store.StoreMethod(edited, SessionUser())) {
        error = store.LastError();
        note.clear();
        return false;
    }
    return true;
}

CMethodEditDlg::CMethodEditDlg(const std::string& json, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit method"));
    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setPlainText(QString::fromStdString(json));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* help = new QLabel(
        QStringLiteral("The method as JSON; docs/methods.md describes every key. OK checks it."),
        this);
    help->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMethodEditDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMethodEditDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(help);
    layout->addWidget(m_editor, 1);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    const QFontMetrics fm(m_editor->font());
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 100, fm.lineSpacing() * 30);
}

void CMethodEditDlg::accept() {
    MethodError error;
    m_method = MethodFromJson(m_editor->toPlainText().toStdString(), error);
    if (!m_method) {
        m_error->setText(QStringLiteral("Not kept: ") + QString::fromStdString(error.Text()));
        return;
    }
    QDialog::accept();
}

CMethodsDlg::CMethodsDlg(StoreOpener openStore, QWidget* parent)
    : QDialog(parent), m_openStore(std::move(openStore)) {
    setWindowTitle(QStringLiteral("Methods"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("methods"));
    auto* newButton = new QPushButton(QStringLiteral("New..."), this);
    m_editButton = new QPushButton(QStringLiteral("Edit..."), this);
    auto* importButton = new QPushButton(QStringLiteral("Import..."), this);
    m_exportButton = new QPushButton(QStringLiteral("Export..."), this);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    newButton->setToolTip(QStringLiteral("Write a new method, starting from an example"));
    m_editButton->setToolTip(
        QStringLiteral("Change the method; a version a run has used is kept, and the change "
                       "becomes the next version"));
    importButton->setToolTip(QStringLiteral("Keep a method file in the archive"));
    m_exportButton->setToolTip(QStringLiteral("Write the method to a JSON file"));
    auto* column = new QVBoxLayout;
    for (QPushButton* b : {newButton, m_editButton, importButton, m_exportButton}) {
        b->setAutoDefault(false);
        column->addWidget(b);
    }
    column->addStretch(1);
    column->addWidget(closeButton);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(column);

    connect(newButton, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(importButton, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });

    m_edit = [](QWidget* owner, const std::string& json) -> std::optional<Method> {
        CMethodEditDlg editor(json, owner);
        return editor.exec() == QDialog::Accepted ? editor.Edited() : std::nullopt;
    };
    const QFontMetrics fm = fontMetrics();
    resize(fm.averageCharWidth() * 70, fm.lineSpacing() * 18);
    Reload();
}

void CMethodsDlg::Reload() {
    const QString selectedUid = Selected() ? QString::fromStdString(Selected()->uid) : QString();
    m_methods.clear();
    m_used.clear();
    m_list->clear();
    QString error;
    const std::unique_ptr<CArchiveStore> store = m_openStore(error);
    if (store) {
        if (std::optional<std::vector<Method>> methods = store->ListMethods()) {
            m_methods = std::move(*methods);
        } else {
            error = store->LastError();
        }
    }
    if (!error.isEmpty()) {
        m_list->addItem(QStringLiteral("The archive's methods cannot be read: ") + error);
        m_list->item(0)->setFlags(Qt::NoItemFlags);
    }
    int row = m_methods.empty() ? -1 : 0;
    for (std::size_t i = 0; i < m_methods.size(); ++i) {
        const Method& m = m_methods[i];
        const std::optional<bool> used =
            store->MethodVersionUsed(QString::fromStdString(m.uid), m.version);
        m_used.push_back(used.value_or(false));
        QString text =
            QStringLiteral("%1, version %2").arg(QString::fromStdString(m.name)).arg(m.version);
        if (m_used.back()) {
            text += QStringLiteral(" (used by runs)");
        }
        m_list->addItem(text);
        if (QString::fromStdString(m.uid) == selectedUid) {
            row = static_cast<int>(i);
        }
    }
    if (row >= 0 && error.isEmpty()) {
        m_list->setCurrentRow(row);
    }
    UpdateButtons();
}

const Method* CMethodsDlg::Selected() const {
    const int row = m_list ? m_list->currentRow() : -1;
    if (row < 0 || row >= static_cast<int>(m_methods.size())) {
        return nullptr;
    }
    return &m_methods[static_cast<std::size_t>(row)];
}

void CMethodsDlg::UpdateButtons() {
    const bool selected = Selected() != nullptr;
    m_editButton->setEnabled(selected);
    m_exportButton->setEnabled(selected);
}

void CMethodsDlg::Keep(Method method, const Method* original) {
    QString error;
    const std::unique_ptr<CArchiveStore> store = m_openStore(error);
    QString note;
    if (!store || !StoreEditedMethod(*store, method, original, note, error)) {
        VelkMessageBox(this,
                       QStringLiteral("The method \"%1\" was not kept: %2")
                           .arg(QString::fromStdString(method.name), error),
                       MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    Reload();
    for (std::size_t i = 0; i < m_methods.size(); ++i) {
        if (m_methods[i].uid == method.uid) {
            m_list->setCurrentRow(static_cast<int>(i));
        }
    }
    emit methodsChanged();
    if (!note.isEmpty()) {
        VelkMessageBox(this, note, MsgButtons::Ok, MsgIcon::Information);
    }
}

void CMethodsDlg::OnNew() {
    std::optional<Method> method = m_edit(this, NewMethodTemplate());
    if (!method) {
        return;
    }
    for (const Method& m : m_methods) {
        if (m.name == method->name) {
            VelkMessageBox(this,
                           QStringLiteral("A method named \"%1\" is already kept. Edit it to "
                                          "change it, or give the new one another name.")
                               .arg(QString::fromStdString(method->name)),
                           MsgButtons::Ok, MsgIcon::Exclamation);
            return;
        }
    }
    method->uid.clear();
    Keep(std::move(*method), nullptr);
}

void CMethodsDlg::OnEdit() {
    const Method* selected = Selected();
    if (!selected) {
        return;
    }
    const Method original = *selected;
    std::optional<Method> method = m_edit(this, MethodToJson(original));
    if (method) {
        Keep(std::move(*method), &original);
    }
}

void CMethodsDlg::OnImport() {
    const QString path = Prompts().GetOpenFileName(this);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VelkMessageBox(this, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()),
                       MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    MethodError error;
    std::optional<Method> method = MethodFromJson(file.readAll().toStdString(), error);
    if (!method) {
        VelkMessageBox(this,
                       QStringLiteral("%1 is no method file Velk can use: %2")
                           .arg(path, QString::fromStdString(error.Text())),
                       MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    // The file's version is the one it is known by: a used version that differs is refused
    // rather than renumbered.
    Keep(std::move(*method), nullptr);
}

void CMethodsDlg::OnExport() {
    const Method* selected = Selected();
    if (!selected) {
        return;
    }
    QString suggested = QString::fromStdString(selected->name);
    for (QChar& c : suggested) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-')) {
            c = QLatin1Char('-');
        }
    }
    const QString path = Prompts().GetSaveFileName(this, suggested + QStringLiteral(".json"));
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (WriteFileAtomically(path.toStdString(), MethodToJson(*selected), error) != SaveStatus::Ok) {
        VelkMessageBox(
            this, QStringLiteral("%1 was not written: %2").arg(path, QString::fromStdString(error)),
            MsgButtons::Ok, MsgIcon::Exclamation);
    }
}
