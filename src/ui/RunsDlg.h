// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"
#include "RunReport.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class CArchiveStore;
class QCheckBox;
class QDateEdit;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

// The archive's runs as table rows, newest first: id, date, sample, operator, head and ranges,
// points, duration, end reason, warnings. Rows hold summaries only, so thousands open at once;
// a row's warnings are counted from its samples when the row is first shown.
class CRunsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        kId,
        kDate,
        kSample,
        kOperator,
        kHead,
        kPoints,
        kDuration,
        kEnd,
        kVerdict,
        kWarnings,
        kColumnCount
    };

    explicit CRunsModel(QObject* parent = nullptr);
    // Where a row's warnings come from (the Runs window reads the run's samples).
    std::function<QString(const RunSummary&)> m_warnings;
    void SetRuns(std::vector<RunSummary> runs);
    // The rows a page at a time, as the view comes to them: pager gives up to limit rows after
    // the key (from the top without one). An archive of 100,000 runs opens as fast as one of a
    // hundred. False when the first page cannot be read; a later page that fails ends the list.
    using Pager =
        std::function<std::optional<RunPage>(const std::optional<RunPageKey>& after, int limit)>;
    bool SetPager(Pager pager);
    static constexpr int kPageRows = 256;
    const RunSummary& Run(int row) const { return m_runs[static_cast<std::size_t>(row)]; }

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    bool FetchPage();
    std::vector<RunSummary> m_runs;
    mutable std::map<qint64, QString> m_warningCache;
    Pager m_pager;
    std::optional<RunPageKey> m_last;
    bool m_complete = true;
};

// The Runs window's warnings cell: "12 out of range", "2 gaps", joined by commas; empty for a
// clean run. A lost instrument is the run's end, in the End column.
QString RunWarningsCell(const RunReport& problems);

// File > Runs...: the archive's runs with a text and a date filter; Open puts a run's samples
// back into the form, Compare adds its points to the plot, Export writes it as a data file, a
// run document (JSON) or a LIMS table, Retire takes it off the list with a reason (its readings
// stay), Sign... signs it, Audit trail... shows what was done to it. A run whose readings no longer
// match its fingerprint is marked in the Warnings column.
enum class RunExportKind { DataFile, RunDocument, LimsCsv };

class CRunsDlg : public QDialog {
    Q_OBJECT
  public:
    // store: the local archive, open, used from this thread only.
    CRunsDlg(CArchiveStore& store, QWidget* parent = nullptr);

    // Lists the runs that pass the filters; false (with a message) when the archive fails.
    bool Reload();
    CRunsModel& Model() { return m_model; }
    QTableView* View() const { return m_view; }
    QLineEdit* FilterEdit() const { return m_filterEdit; }
    QCheckBox* DateCheck() const { return m_dateCheck; }
    QDateEdit* FromEdit() const { return m_fromEdit; }
    QDateEdit* UntilEdit() const { return m_untilEdit; }
    // Any verdict, PASS, FAIL, or runs without a method's results.
    QComboBox* VerdictCombo() const { return m_verdictCombo; }
    QCheckBox* ShowRetiredCheck() const { return m_showRetired; }

    // The buttons' commands, on the selected run.
    void OnOpen();
    // Puts the run's points beside the form's, as File > Compare does with a data file; the
    // window stays open for the next one.
    void OnCompare();
    bool OnExport(RunExportKind kind = RunExportKind::DataFile);
    // Asks for the reason; a reviewer or an admin only.
    bool OnRetire();
    void OnSign();
    void OnAudit();

  signals:
    // The user opened this run: its full samples are in run.
    void runOpened(const RunData& run);
    void runCompared(const RunData& run);

  private:
    std::optional<qint64> SelectedId() const;
    std::optional<RunData> LoadSelected();
    void UpdateButtons();

    CArchiveStore& m_store;
    CRunsModel m_model;
    QTableView* m_view = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QCheckBox* m_dateCheck = nullptr;
    QDateEdit* m_fromEdit = nullptr;
    QDateEdit* m_untilEdit = nullptr;
    QComboBox* m_verdictCombo = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_compareButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_retireButton = nullptr;
    QPushButton* m_signButton = nullptr;
    QPushButton* m_auditButton = nullptr;
    QCheckBox* m_showRetired = nullptr;
};

// One line of the Runs window's text: "ME-30 tau x10 D x1".
QString HeadAndRanges(const RunInfo& info);
