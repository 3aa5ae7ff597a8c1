// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunsDlg.h"

#include "ArchiveStore.h"
#include "ArchivedReport.h"
#include "AtomicFile.h"
#include "Prompts.h"
#include "RecordsDlgs.h"
#include "RunExchange.h"
#include "RunExport.h"
#include "Session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

CRunsModel::CRunsModel(QObject* parent) : QAbstractTableModel(parent) {}

void CRunsModel::SetRuns(std::vector<RunSummary> runs) {
    beginResetModel();
    m_runs = std::move(runs);
    m_warningCache.clear();
    m_pager = {};
    m_last.reset();
    m_complete = true;
    endResetModel();
}

bool CRunsModel::SetPager(Pager pager) {
    beginResetModel();
    m_runs.clear();
    m_warningCache.clear();
    m_pager = std::move(pager);
    m_last.reset();
    m_complete = false;
    std::optional<RunPage> page = m_pager(std::nullopt, kPageRows);
    if (page) {
        m_runs = std::move(page->runs);
        m_last = page->last;
        m_complete = page->complete;
    } else {
        m_complete = true;
    }
    endResetModel();
    return page.has_value();
}

bool CRunsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !m_complete && m_pager;
}

void CRunsModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) {
        FetchPage();
    }
}

bool CRunsModel::FetchPage() {
    std::optional<RunPage> page = m_pager(m_last, kPageRows);
    if (!page) {
        m_complete = true;
        return false;
    }
    m_complete = page->complete;
    if (!page->runs.empty()) {
        const int first = static_cast<int>(m_runs.size());
        beginInsertRows({}, first, first + static_cast<int>(page->runs.size()) - 1);
        m_runs.insert(m_runs.end(), std::make_move_iterator(page->runs.begin()),
                      std::make_move_iterator(page->runs.end()));
        m_last = page->last;
        endInsertRows();
    }
    return true;
}

QString RunWarningsCell(const RunReport& problems) {
    // A lost instrument is the run's end and shows in the End column; said again here it
    // read as a second problem.
    QStringList parts;
    if (const int clipped = problems.tauOutOfRange + problems.dOutOfRange; clipped > 0) {
        parts << QStringLiteral("%1 out of range").arg(clipped);
    }
    if (!problems.gaps.empty()) {
        const auto n = static_cast<int>(problems.gaps.size());
        parts << (n == 1 ? QStringLiteral("1 gap") : QStringLiteral("%1 gaps").arg(n));
    }
    return parts.join(QStringLiteral(", "));
}

int CRunsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_runs.size());
}

int CRunsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString HeadAndRanges(const RunInfo& info) {
    return QStringLiteral("%1 tau x%2 D x%3")
        .arg(HeadName(info.head))
        .arg(RangeMultiplier(info.tauRange))
        .arg(RangeMultiplier(info.dRange));
}

namespace {
QString Duration(const RunSummary& run) {
    if (!run.endedUtc || !run.info.startedUtc.isValid()) {
        return {};
    }
    const qint64 s = std::max<qint64>(run.info.startedUtc.secsTo(*run.endedUtc), 0);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QVariant CRunsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const RunSummary& run = m_runs[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole && (index.column() == kPoints || index.column() == kId)) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case kId:
        return run.id;
    case kDate:
        // Local time for the user; the archive keeps UTC.
        return run.info.startedUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case kSample:
        return run.info.sample;
    case kOperator:
        return run.info.operatorName;
    case kHead:
        return HeadAndRanges(run.info);
    case kPoints:
        return run.sampleCount;
    case kDuration:
        return Duration(run);
    case kEnd:
        // The stored word, read as words: "instrument lost".
        return run.endReason ? QString::fromLatin1(EndReasonName(*run.endReason)).replace('_', ' ')
                             : tr("running");
    case kVerdict:
        // The QC method's verdict, as the report shows it; empty for a run without one.
        return run.verdict.toUpper();
    case kWarnings: {
        if (!m_warnings) {
            return {};
        }
        auto cached = m_warningCache.find(run.id);
        if (cached == m_warningCache.end()) {
            cached = m_warningCache.emplace(run.id, m_warnings(run)).first;
        }
        return cached->second;
    }
    default:
        return {};
    }
}

QVariant CRunsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const kTitles[kColumnCount] = {
        "ID",     "Date",     "Sample", "Operator", "Head and ranges",
        "Points", "Duration", "End",    "Verdict",  "Warnings"};
    return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

CRunsDlg::CRunsDlg(CArchiveStore& store, QWidget* parent) : QDialog(parent), m_store(store) {
    setWindowTitle(tr("Runs"));
    auto* layout = new QVBoxLayout(this);

    auto* filters = new QHBoxLayout;
    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setPlaceholderText(tr("Sample, operator, notes, head, port"));
    m_filterEdit->setClearButtonEnabled(true);
    filters->addWidget(new QLabel(tr("&Find:"), this));
    static_cast<QLabel*>(filters->itemAt(0)->widget())->setBuddy(m_filterEdit);
    filters->addWidget(m_filterEdit, 1);
    m_dateCheck = new QCheckBox(tr("&Started from"), this);
    m_fromEdit = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    m_untilEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* edit : {m_fromEdit, m_untilEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    filters->addWidget(m_dateCheck);
    filters->addWidget(m_fromEdit);
    filters->addWidget(new QLabel(tr("to"), this));
    filters->addWidget(m_untilEdit);
    m_verdictCombo = new QComboBox(this);
    m_verdictCombo->addItem(tr("Any verdict"), QString());
    m_verdictCombo->addItem(tr("PASS"), QStringLiteral("pass"));
    m_verdictCombo->addItem(tr("FAIL"), QStringLiteral("fail"));
    m_verdictCombo->addItem(tr("No method"), QStringLiteral("none"));
    filters->addWidget(m_verdictCombo);
    m_showRetired = new QCheckBox(tr("Show &retired"), this);
    filters->addWidget(m_showRetired);
    layout->addLayout(filters);

    // Counted from the samples as a report counts them, so both say the same.
    m_model.m_warnings = [this](const RunSummary& summary) {
        const auto run = m_store.LoadRun(summary.id);
        if (!run) {
            return tr("cannot be read");
        }
        QStringList parts;
        // Checked as velk-runs verify checks it, when the row is first shown.
        if (summary.endedUtc) {
            const std::optional<QString> now = m_store.ComputeFingerprint(summary.id);
            if (summary.fingerprint.isEmpty() || !now || *now != summary.fingerprint) {
                parts << tr("DOES NOT MATCH ITS FINGERPRINT");
            }
        }
        if (summary.retiredUtc) {
            parts << tr("retired");
        }
        const QString warnings = RunWarningsCell(ArchivedRunProblems(*run));
        if (!warnings.isEmpty()) {
            parts << warnings;
        }
        return parts.join(QStringLiteral(", "));
    };
    m_view = new QTableView(this);
    m_view->setModel(&m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    // Fixed row heights and no content-sized columns: the view never measures every row.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One line a run; a long sample name ends in "..." rather than wrapping into the next row.
    m_view->setWordWrap(false);
    m_view->horizontalHeader()->setStretchLastSection(true);
    // Each column as wide as its widest usual text in this font, and the window as wide as all
    // of them: fixed pixel widths cut the last column off behind a scroll bar.
    const QFontMetrics fm = m_view->fontMetrics();
    const QFontMetrics headerFm = m_view->horizontalHeader()->fontMetrics();
    const int pad = fm.averageCharWidth() * 3;
    const char* const widest[CRunsModel::kColumnCount] = {"12345",
                                                          "2026-12-31 23:59",
                                                          "Batch 12 yoghurt, second",
                                                          "M. Operator",
                                                          "ME-15 tau x100 D x100",
                                                          "16384",
                                                          "60:00",
                                                          "instrument_lost",
                                                          "FAIL",
                                                          "12 out of range, 2 gaps"};
    int tableWidth = 2 * m_view->frameWidth() +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    for (int c = 0; c < CRunsModel::kColumnCount; ++c) {
        const QString header = m_model.headerData(c, Qt::Horizontal).toString();
        const int width = std::max(fm.horizontalAdvance(QString::fromUtf8(widest[c])),
                                   headerFm.horizontalAdvance(header)) +
                          pad;
        m_view->setColumnWidth(c, width);
        tableWidth += width;
    }
    layout->addWidget(m_view, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_openButton = buttons->addButton(tr("&Open"), QDialogButtonBox::ActionRole);
    m_compareButton = buttons->addButton(tr("&Compare"), QDialogButtonBox::ActionRole);
    m_compareButton->setToolTip(tr("Show the run's points beside the form's, in their own colour"));
    m_exportButton = buttons->addButton(tr("&Export"), QDialogButtonBox::ActionRole);
    auto* exportMenu = new QMenu(m_exportButton);
    exportMenu->addAction(tr("&Data file..."), this, [this] { OnExport(RunExportKind::DataFile); });
    exportMenu->addAction(tr("&Run document (JSON)..."), this,
                          [this] { OnExport(RunExportKind::RunDocument); });
    exportMenu->addAction(tr("&LIMS table (CSV)..."), this,
                          [this] { OnExport(RunExportKind::LimsCsv); });
    m_exportButton->setMenu(exportMenu);
    m_retireButton = buttons->addButton(tr("&Retire..."), QDialogButtonBox::ActionRole);
    m_retireButton->setToolTip(tr("Take the run off the list, with a reason; its readings stay"));
    m_signButton = buttons->addButton(tr("&Sign..."), QDialogButtonBox::ActionRole);
    m_auditButton = buttons->addButton(tr("&Audit trail..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    const QMargins margins = layout->contentsMargins();
    resize(std::max(tableWidth + margins.left() + margins.right(), sizeHint().width()),
           fm.height() * 30);

    connect(m_filterEdit, &QLineEdit::textChanged, this, [this] { Reload(); });
    connect(m_dateCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_fromEdit->setEnabled(on);
        m_untilEdit->setEnabled(on);
        Reload();
    });
    connect(m_fromEdit, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(m_verdictCombo, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(m_untilEdit, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(m_openButton, &QPushButton::clicked, this, &CRunsDlg::OnOpen);
    connect(m_compareButton, &QPushButton::clicked, this, &CRunsDlg::OnCompare);
    connect(m_retireButton, &QPushButton::clicked, this, &CRunsDlg::OnRetire);
    connect(m_signButton, &QPushButton::clicked, this, &CRunsDlg::OnSign);
    connect(m_auditButton, &QPushButton::clicked, this, &CRunsDlg::OnAudit);
    connect(m_showRetired, &QCheckBox::toggled, this, [this] { Reload(); });
    connect(m_view, &QTableView::doubleClicked, this, &CRunsDlg::OnOpen);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CRunsDlg::UpdateButtons);
    Reload();
}

bool CRunsDlg::Reload() {
    RunFilter filter;
    filter.text = m_filterEdit->text().trimmed();
    filter.verdict = m_verdictCombo->currentData().toString();
    filter.includeRetired = m_showRetired->isChecked();
    if (m_dateCheck->isChecked()) {
        // The user's days, both included, as UTC bounds.
        filter.fromUtc = m_fromEdit->date().startOfDay().toUTC();
        filter.untilUtc = m_untilEdit->date().addDays(1).startOfDay().toUTC();
    }
    const bool read =
        m_model.SetPager([this, filter](const std::optional<RunPageKey>& after, int limit) {
            return m_store.ListRunsPage(filter, after, limit);
        });
    if (!read) {
        m_model.SetRuns({});
        UpdateButtons();
        VelkMessageBox(this, tr("The run archive cannot be read."), MsgButtons::Ok, MsgIcon::Error,
                       m_store.LastError());
        return false;
    }
    if (m_model.rowCount() > 0) {
        m_view->selectRow(0);
    }
    UpdateButtons();
    return true;
}

std::optional<qint64> CRunsDlg::SelectedId() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return m_model.Run(rows.front().row()).id;
}

void CRunsDlg::UpdateButtons() {
    const bool selected = SelectedId().has_value();
    m_openButton->setEnabled(selected);
    m_compareButton->setEnabled(selected);
    m_exportButton->setEnabled(selected);
    for (QPushButton* button : {m_retireButton, m_signButton, m_auditButton}) {
        button->setEnabled(selected);
    }
}

std::optional<RunData> CRunsDlg::LoadSelected() {
    const auto id = SelectedId();
    if (!id) {
        return std::nullopt;
    }
    auto run = m_store.LoadRun(*id);
    if (!run) {
        VelkMessageBox(this, tr("The run cannot be read from the archive."), MsgButtons::Ok,
                       MsgIcon::Error, m_store.LastError());
    }
    return run;
}

void CRunsDlg::OnOpen() {
    if (auto run = LoadSelected()) {
        emit runOpened(*run);
        accept();
    }
}

void CRunsDlg::OnCompare() {
    if (auto run = LoadSelected()) {
        emit runCompared(*run);
    }
}

bool CRunsDlg::OnExport(RunExportKind kind) {
    const auto run = LoadSelected();
    if (!run) {
        return false;
    }
    // A data file, named as File > Save names one.
    const QString sample = run->summary.info.sample.trimmed();
    const QString base = sample.isEmpty() ? QStringLiteral("run %1").arg(run->summary.id) : sample;
    const QString extension = kind == RunExportKind::RunDocument ? QStringLiteral(".json")
                              : kind == RunExportKind::LimsCsv   ? QStringLiteral(".lims.csv")
                                                                 : QStringLiteral(".csv");
    const QString path = Prompts().GetSaveFileName(this, base + extension);
    if (path.isEmpty()) {
        return false;
    }
    std::string error;
    bool written = false;
    if (kind != RunExportKind::DataFile) {
        QString why;
        const std::optional<RunDocument> document = LoadRunDocument(m_store, run->summary.id, why);
        error = why.toStdString();
        if (document) {
            const std::string bytes = kind == RunExportKind::RunDocument
                                          ? RunDocumentToJson(*document)
                                          : FormatLimsCsv({*document});
            written = WriteFileAtomically(path.toStdString(), bytes, error) == SaveStatus::Ok;
        }
    } else {
        // Thinned with the run's own thresholds, as the end of the run thinned it: the file
        // File > Save wrote then, byte for byte.
        written = ExportRun(*run, run->summary.info.dThreshold, run->summary.info.tauThreshold,
                            path.toStdString(), error);
    }
    if (!written) {
        VelkMessageBox(this, tr("%1 could not be written.").arg(path), MsgButtons::Ok,
                       MsgIcon::Error, QString::fromStdString(error));
        return false;
    }
    const std::optional<QString> sha256 = FileSha256(path);
    if (!sha256 ||
        !m_store.LogIssued(run->summary.id, audit::kExported, path, *sha256, SessionUser())) {
        VelkMessageBox(this,
                       tr("%1 is written, but it could not be logged in the run's audit "
                          "trail.")
                           .arg(path),
                       MsgButtons::Ok, MsgIcon::Exclamation, m_store.LastError());
    }
    return true;
}

bool CRunsDlg::OnRetire() {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return false;
    }
    const RunSummary run = m_model.Run(rows.front().row());
    if (!SessionAllows(Permission::Retire)) {
        VelkMessageBox(this, tr("Retiring a run takes a reviewer or an admin."), MsgButtons::Ok,
                       MsgIcon::Exclamation);
        return false;
    }
    const QString what = run.info.sample.isEmpty()
                             ? tr("run %1").arg(run.id)
                             : tr("run %1 \"%2\"").arg(run.id).arg(run.info.sample);
    const std::optional<QString> reason = Prompts().AskText(
        this,
        tr("Why is %1 retired? It leaves the list; its readings stay in the archive.").arg(what),
        {});
    if (!reason) {
        return false;
    }
    if (!m_store.RetireRun(run.id, {SessionUser(), reason->trimmed()})) {
        VelkMessageBox(this, tr("The run was not retired."), MsgButtons::Ok, MsgIcon::Error,
                       m_store.LastError());
        return false;
    }
    Reload();
    return true;
}

void CRunsDlg::OnSign() {
    if (const auto id = SelectedId()) {
        CSignDlg dlg(m_store, *id, this);
        if (dlg.exec() == QDialog::Accepted) {
            Reload();
        }
    }
}

void CRunsDlg::OnAudit() {
    if (const auto id = SelectedId()) {
        CAuditDlg dlg(m_store, *id, this);
        dlg.exec();
    }
}
