// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImportTableDlg.h"

#include "ArchiveStore.h"
#include "AtomicFile.h"
#include "ExchangeFiles.h"
#include "Prompts.h"
#include "RunExchange.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace {

struct Quantity {
    const char* key;
    const char* label;
    QStringList units; // the first is the default
};
const Quantity kQuantities[] = {
    {"d", "Shear rate &D:", {"1/s", "1/min"}},
    {"tau", "Shear stress &\u03c4:", {"Pa", "dyn/cm2", "lb/100ft2"}},
    {"eta", "&Viscosity \u03b7:", {"Pa.s", "mPa.s", "cP"}},
    {"time", "&Time:", {"s", "min", "ms"}},
    {"temperature", "T&emperature:", {"\u00b0C", "K"}},
};
constexpr const char* kSeparators[][2] = {
    {",", "Comma"}, {";", "Semicolon"}, {"tab", "Tab"}, {"|", "Bar"}, {" ", "Space"}};
constexpr int kPreviewLines = 14;

} // namespace

CImportTableDlg::CImportTableDlg(CArchiveStore& store, QWidget* parent)
    : QDialog(parent), m_store(store) {
    setWindowTitle(QStringLiteral("Import table"));
    m_file = new QLineEdit;
    m_file->setObjectName(QStringLiteral("importFile"));
    m_file->setReadOnly(true);
    auto* choose = new QPushButton(QStringLiteral("&Choose..."));
    connect(choose, &QPushButton::clicked, this, &CImportTableDlg::Choose);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(choose);

    m_profiles = new QComboBox;
    m_name = new QLineEdit;
    m_name->setPlaceholderText(QStringLiteral("the profile's name, to save and share it"));
    m_encoding = new QComboBox;
    m_encoding->addItems({"utf-8", "utf-16", "latin-1"});
    m_separator = new QComboBox;
    for (const auto& s : kSeparators) {
        m_separator->addItem(QString::fromUtf8(s[1]), QString::fromUtf8(s[0]));
    }
    m_decimal = new QComboBox;
    m_decimal->addItem(QStringLiteral("Point (1.5)"), QStringLiteral("."));
    m_decimal->addItem(QStringLiteral("Comma (1,5)"), QStringLiteral(","));
    m_skipRows = new QSpinBox;
    m_skipRows->setRange(0, 1000);
    m_blocks = new QLineEdit;
    m_blocks->setPlaceholderText(QStringLiteral("all; or for example 2, or 1, 3"));

    auto* text = new QFormLayout;
    // A row that is a layout gets no buddy from the form, and its "&" would show as written.
    auto* fileLabel = new QLabel(QStringLiteral("&File:"));
    fileLabel->setBuddy(m_file);
    text->addRow(fileLabel, fileRow);
    text->addRow(QStringLiteral("&Profile:"), m_profiles);
    text->addRow(QStringLiteral("&Name:"), m_name);
    text->addRow(QStringLiteral("E&ncoding:"), m_encoding);
    text->addRow(QStringLiteral("&Separator:"), m_separator);
    text->addRow(QStringLiteral("&Decimal:"), m_decimal);
    text->addRow(QStringLiteral("Skip &lines at the top:"), m_skipRows);

    auto* columnsBox = new QGroupBox(QStringLiteral("Columns: a number (1 for the first) or the "
                                                    "heading; empty where the table has none"));
    auto* grid = new QGridLayout(columnsBox);
    for (int q = 0; q < 5; ++q) {
        auto* label = new QLabel(QString::fromUtf8(kQuantities[q].label));
        m_columns[q] = new QLineEdit;
        m_units[q] = new QComboBox;
        m_units[q]->addItems(kQuantities[q].units);
        label->setBuddy(m_columns[q]);
        grid->addWidget(label, q, 0);
        grid->addWidget(m_columns[q], q, 1);
        grid->addWidget(m_units[q], q, 2);
        connect(m_columns[q], &QLineEdit::textChanged, this, &CImportTableDlg::Refresh);
        connect(m_units[q], &QComboBox::currentIndexChanged, this, &CImportTableDlg::Refresh);
    }
    auto* blocksLabel = new QLabel(QStringLiteral("Data &blocks:"));
    blocksLabel->setBuddy(m_blocks);
    grid->addWidget(blocksLabel, 5, 0);
    grid->addWidget(m_blocks, 5, 1, 1, 2);

    m_preview = new QPlainTextEdit;
    m_preview->setObjectName(QStringLiteral("importPreview"));
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_preview->setFont(QFont(QStringLiteral("monospace")));
    m_preview->setMinimumWidth(m_preview->fontMetrics().averageCharWidth() * 64);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("importStatus"));
    m_status->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    auto* save = buttons->addButton(QStringLiteral("Save &profile"), QDialogButtonBox::ActionRole);
    m_import = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
    connect(save, &QPushButton::clicked, this, &CImportTableDlg::OnSaveProfile);
    connect(m_import, &QPushButton::clicked, this, [this] {
        if (OnImport()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* left = new QVBoxLayout;
    left->addLayout(text);
    left->addWidget(columnsBox);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(m_preview, 1);
    right->addWidget(m_status);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);

    for (QComboBox* combo : {m_encoding, m_separator, m_decimal}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &CImportTableDlg::Refresh);
    }
    connect(m_skipRows, &QSpinBox::valueChanged, this, &CImportTableDlg::Refresh);
    connect(m_blocks, &QLineEdit::textChanged, this, &CImportTableDlg::Refresh);
    LoadProfiles();
    connect(m_profiles, &QComboBox::currentIndexChanged, this, &CImportTableDlg::UseProfile);
    Refresh();
}

void CImportTableDlg::Choose() {
    const QString path = Prompts().GetOpenFileName(this);
    if (!path.isEmpty()) {
        SetFile(path);
    }
}

void CImportTableDlg::SetFile(const QString& path) {
    std::string error;
    const std::optional<std::string> bytes = ReadWholeFile(path.toStdString(), error);
    m_bytes = bytes.value_or(std::string());
    m_file->setText(bytes ? path : QString());
    if (!bytes) {
        VelkMessageBox(this, QStringLiteral("%1 cannot be read.").arg(path), MsgButtons::Ok,
                       MsgIcon::Error, QString::fromStdString(error));
    }
    // A workbook's preview does not follow the mapping: unpacked once here, not on every edit.
    m_workbookPreview.reset();
    if (IsZipArchive(m_bytes)) {
        // Its first sheet, a row a line and its cells parted by tabs; the encoding and separator
        // do not apply.
        std::string why;
        const std::optional<TableRows> rows = ReadTableRows(m_bytes, ImportProfile(), why);
        QStringList lines;
        for (std::size_t r = 0;
             rows && r < rows->size() && r < static_cast<std::size_t>(kPreviewLines); ++r) {
            QStringList cells;
            for (const TableCell& cell : (*rows)[r]) {
                cells << QString::fromStdString(cell.text);
            }
            lines << cells.join(QLatin1Char('\t'));
        }
        m_workbookPreview = lines.join(QLatin1Char('\n'));
    }
    Refresh();
}

void CImportTableDlg::LoadProfiles() {
    m_profiles->clear();
    m_profiles->addItem(QStringLiteral("(a new mapping)"));
    const QDir folder(QString::fromStdString(ImportProfilesFolder()));
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files,
                                                      QDir::Name | QDir::IgnoreCase)) {
        m_profiles->addItem(file.completeBaseName(), file.absoluteFilePath());
    }
}

void CImportTableDlg::UseProfile(int index) {
    const QString path = m_profiles->itemData(index).toString();
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    const std::optional<ImportProfile> profile = LoadImportProfile(path.toStdString(), error);
    if (!profile) {
        VelkMessageBox(this, QStringLiteral("The import profile cannot be read."), MsgButtons::Ok,
                       MsgIcon::Error, QString::fromStdString(error));
        return;
    }
    ShowProfile(*profile);
}

void CImportTableDlg::ShowProfile(const ImportProfile& p) {
    m_name->setText(QString::fromStdString(p.name));
    m_encoding->setCurrentText(QString::fromStdString(p.encoding));
    const QString separator =
        p.separator == '\t' ? QStringLiteral("tab") : QString(QChar(p.separator));
    m_separator->setCurrentIndex(std::max(0, m_separator->findData(separator)));
    m_decimal->setCurrentIndex(std::max(0, m_decimal->findData(QString(QChar(p.decimal)))));
    m_skipRows->setValue(p.skipRows);
    const std::optional<TableColumn>* columns[] = {&p.d, &p.tau, &p.eta, &p.time, &p.temperature};
    for (int q = 0; q < 5; ++q) {
        const std::optional<TableColumn>& c = *columns[q];
        m_columns[q]->setText(!c             ? QString()
                              : c->index > 0 ? QString::number(c->index)
                                             : QString::fromStdString(c->header));
        const int unit = c ? m_units[q]->findText(QString::fromStdString(c->unit)) : 0;
        m_units[q]->setCurrentIndex(std::max(0, unit));
    }
    QStringList blocks;
    for (int b : p.blocks) {
        blocks << QString::number(b);
    }
    m_blocks->setText(blocks.join(QStringLiteral(", ")));
}

std::optional<ImportProfile> CImportTableDlg::Profile(QString& error) const {
    // Through the profile file's own reader: one set of checks for files and for this form.
    nlohmann::json j;
    j["name"] = m_name->text().trimmed().isEmpty() ? std::string("unnamed")
                                                   : m_name->text().trimmed().toStdString();
    j["encoding"] = m_encoding->currentText().toStdString();
    j["separator"] = m_separator->currentData().toString().toStdString();
    j["decimal"] = m_decimal->currentData().toString().toStdString();
    j["skip_rows"] = m_skipRows->value();
    nlohmann::json columns = nlohmann::json::object();
    for (int q = 0; q < 5; ++q) {
        const QString text = m_columns[q]->text().trimmed();
        if (text.isEmpty()) {
            continue;
        }
        bool number = false;
        const int index = text.toInt(&number);
        nlohmann::json c;
        if (number) {
            c["column"] = index;
        } else {
            c["header"] = text.toStdString();
        }
        c["unit"] = m_units[q]->currentText().toStdString();
        columns[kQuantities[q].key] = c;
    }
    j["columns"] = columns;
    const QString blocks = m_blocks->text().trimmed();
    if (!blocks.isEmpty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const QString& part : blocks.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int b = part.trimmed().toInt(&ok);
            if (!ok) {
                error = QStringLiteral("Data blocks: whole numbers separated by commas.");
                return std::nullopt;
            }
            list.push_back(b);
        }
        j["blocks"] = list;
    }
    ExchangeError fault;
    std::optional<ImportProfile> profile = ImportProfileFromJson(j.dump(), fault);
    if (!profile) {
        error = QString::fromStdString(fault.Text());
    }
    return profile;
}

void CImportTableDlg::Refresh() {
    QString preview;
    if (m_workbookPreview) {
        preview = *m_workbookPreview;
    } else if (!m_bytes.empty()) {
        const QString encoding = m_encoding->currentText();
        QStringConverter::Encoding from =
            encoding == QLatin1String("latin-1")  ? QStringConverter::Latin1
            : encoding == QLatin1String("utf-16") ? QStringConverter::Utf16
                                                  : QStringConverter::Utf8;
        QStringDecoder decoder(from);
        const QString text =
            decoder(QByteArrayView(m_bytes.data(), static_cast<qsizetype>(m_bytes.size())));
        const QStringList lines = text.split(QLatin1Char('\n'));
        preview = lines.mid(0, kPreviewLines).join(QLatin1Char('\n'));
        preview.remove(QLatin1Char('\r'));
    }
    m_preview->setPlainText(preview);
    QString error;
    const std::optional<ImportProfile> profile = Profile(error);
    QString status;
    bool ready = false;
    if (m_bytes.empty()) {
        status = QStringLiteral("Choose the table to import.");
    } else if (!profile) {
        status = error;
    } else {
        std::string why;
        const std::optional<RunDocument> run =
            ImportTable(m_bytes, QFileInfo(m_file->text()).fileName().toStdString(), QDateTime(),
                        *profile, why);
        if (run) {
            const std::vector<ArchivedSample>& s = run->run.samples;
            status = QStringLiteral("%1 readings, D from %2 to %3 1/s.")
                         .arg(s.size())
                         .arg(s.front().d, 0, 'g', 4)
                         .arg(s.back().d, 0, 'g', 4);
            ready = true;
        } else {
            status = QStringLiteral("%1: %2").arg(QFileInfo(m_file->text()).fileName(),
                                                  QString::fromStdString(why));
        }
    }
    m_status->setText(status);
    m_import->setEnabled(ready);
}

bool CImportTableDlg::OnSaveProfile() {
    QString error;
    const std::optional<ImportProfile> profile = Profile(error);
    const QString name = m_name->text().trimmed();
    if (profile && (name.isEmpty() || name.contains(QLatin1Char('/')) ||
                    name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')))) {
        error = QStringLiteral("Give the profile a name (without / or \\) to save it.");
    }
    if (!error.isEmpty()) {
        VelkMessageBox(this, error, MsgButtons::Ok, MsgIcon::Exclamation);
        return false;
    }
    const QString folder = QString::fromStdString(ImportProfilesFolder());
    std::string why;
    if (!QDir().mkpath(folder) ||
        WriteFileAtomically(
            (folder + QLatin1Char('/') + name + QStringLiteral(".json")).toStdString(),
            ImportProfileToJson(*profile), why) != SaveStatus::Ok) {
        VelkMessageBox(this, QStringLiteral("The profile could not be saved in %1.").arg(folder),
                       MsgButtons::Ok, MsgIcon::Error, QString::fromStdString(why));
        return false;
    }
    const QString current = name;
    LoadProfiles();
    m_profiles->blockSignals(true);
    m_profiles->setCurrentIndex(std::max(0, m_profiles->findText(current)));
    m_profiles->blockSignals(false);
    return true;
}

bool CImportTableDlg::OnImport() {
    QString error;
    const std::optional<ImportProfile> profile = Profile(error);
    std::optional<RunDocument> document;
    if (profile && !m_bytes.empty()) {
        const QFileInfo file(m_file->text());
        std::string why;
        document = ImportTable(m_bytes, file.fileName().toStdString(), file.lastModified().toUTC(),
                               *profile, why);
        if (!document) {
            error = QStringLiteral("%1: %2").arg(file.fileName(), QString::fromStdString(why));
        }
    }
    std::optional<ImportOutcome> outcome;
    if (document) {
        outcome = ImportRunDocument(m_store, *document, error);
    }
    std::optional<RunData> run = outcome ? m_store.LoadRun(outcome->id) : std::nullopt;
    if (!run) {
        VelkMessageBox(this, QStringLiteral("The table could not be imported."), MsgButtons::Ok,
                       MsgIcon::Error, error.isEmpty() ? m_store.LastError() : error);
        return false;
    }
    emit runImported(*run);
    return true;
}
