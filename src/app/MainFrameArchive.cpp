// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame's run archive commands, kept apart from the file commands they sit beside.

#include "AfterFirstPaint.h"
#include "ArchiveController.h"
#include "ArchiveStore.h"
#include "ImportTableDlg.h"
#include "MainFrame.h"
#include "MethodsDlg.h"
#include "PlotCommands.h"
#include "Prompts.h"
#include "ReportCommands.h"
#include "RunExport.h"
#include "RunsDlg.h"
#include "SampleDetails.h"
#include "SerialPort.h"
#include "Settings.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

// Ties the main window to the run archive. EnableArchive builds the archive controller and the
// sample panel, hooks the report commands and the view up to them, adds the menu commands and
// finally opens the archive; without it the menu handlers below return at once. Runs arrive from
// the Runs window, a table import or the offer of an interrupted run, and these ways end in
// OpenArchivedRun, which replaces the document only after the save question. The two Ask functions
// settle the sample details before a run starts, returning false to stop it.
void CMainFrame::EnableArchive(const ArchiveTarget& target, ArchiveStart start) {
    // A second call changes nothing; otherwise the panel, the menu actions and the signal
    // connections would be there twice.
    if (m_archive != nullptr) {
        return;
    }
    auto* details = new CSampleDetailsPanel;
    // While this pointer is null, both Ask functions let a run start without a question.
    m_sampleDetails = details;
    {
        auto profile = OpenProfile();
        m_view->m_askForSample = LoadArchiveSettings(*profile).askForSample;
    }
    connect(m_view, &CVelkView::askForSampleChanged, this, [this] {
        auto profile = OpenProfile();
        // The whole settings are read afresh and one field is changed, so that a method stored
        // meanwhile by the methodChanged handler is not overwritten with an old value.
        ArchiveSettings settings = LoadArchiveSettings(*profile);
        settings.askForSample = m_view->m_askForSample.value_or(true);
        StoreArchiveSettings(*profile, settings);
    });
    // What the run is of comes before what came out of it.
    AddPanelToggle("samplePanel", m_view->AddSidePanel(details, QStringLiteral("Sample"), true),
                   QStringLiteral("&Sample details"), QStringLiteral("SampleDetails"));

    // Must come before the callbacks below are installed: they use m_archive without checking it.
    m_archive = new CArchiveController(target, *m_view, m_view->Port(), *details, this);
    // A report of the run the form holds names its sample and, for a run from the archive, shows
    // the run as it was recorded.
    m_reportCommands->m_runAtHand = [this] { return m_archive->CurrentRun(); };
    m_reportCommands->m_runDetailsEdited = [this](const SampleDetails& edited) {
        // A recorded run's details change only with a reason, for the audit trail.
        const std::optional<QString> reason = Prompts().AskText(
            this,
            QStringLiteral("The run's details were changed. Why? The reason is kept in the run's "
                           "audit trail."),
            {});
        // Cancel gives no value and a reason of blanks trims to nothing. Both end here, before
        // UpdateRunDetails is reached.
        if (!reason || reason->trimmed().isEmpty()) {
            VelkMessageBox(this,
                           QStringLiteral("Without a reason the run's details in the archive stay "
                                          "as they were; the report uses the corrected ones."),
                           MsgButtons::Ok, MsgIcon::Exclamation);
            return;
        }
        QString error;
        if (!m_archive->UpdateRunDetails(edited, reason->trimmed(), error)) {
            VelkMessageBox(this,
                           QStringLiteral("The corrected details could not be stored in the "
                                          "archive; the report uses them all the same."),
                           MsgButtons::Ok, MsgIcon::Exclamation, error);
        }
    };
    m_reportCommands->m_addRunRecords = [this](ReportModel& report) {
        QString error;
        if (!m_archive->AddRunRecords(report, error)) {
            VelkMessageBox(this,
                           QStringLiteral("The run's fingerprint and signatures could not be read "
                                          "from the archive; the report goes without them."),
                           MsgButtons::Ok, MsgIcon::Exclamation, error);
        }
    };
    // Called with the path of a file that is already written, so a failed log entry is only
    // reported and the file stays.
    m_reportCommands->m_issued = [this](const char* action, const QString& path) {
        QString error;
        if (!m_archive->LogIssued(action, path, error)) {
            VelkMessageBox(this,
                           QStringLiteral("%1 is written, but it could not be logged in the run's "
                                          "audit trail.")
                               .arg(path),
                           MsgButtons::Ok, MsgIcon::Exclamation, error);
        }
    };
    // What is being recorded, beside the run's time and latest values for the whole run. A
    // status-bar message would hide those, and a menu hover would clear it.
    auto* recording = new QLabel(statusBar());
    recording->setObjectName(QStringLiteral("recordingLabel"));
    recording->hide();
    // Index 0 puts the label at the left end, ahead of the widgets already in the status bar.
    statusBar()->insertWidget(0, recording);
    // The label is also the connection's context object, so the connection ends with it and the
    // lambda cannot run on a deleted label.
    connect(m_archive, &CArchiveController::runStatus, recording, [recording](const QString& text) {
        // Set off from the run's figures that follow it.
        recording->setText(text + QStringLiteral("  \u00b7"));
        // Tests the incoming text, not the label's: with the separator added, the label's own text
        // is never empty.
        recording->setVisible(!text.isEmpty());
    });
    connect(m_archive, &CArchiveController::notice, this, [this](const QString& text) {
        VelkMessageBox(this, text, MsgButtons::Ok, MsgIcon::Exclamation);
    });
    // A warning, not a question: the run is archived, and the files are tried again later.
    connect(m_archive, &CArchiveController::exportWarning, this,
            [this](const QString& text) { statusBar()->showMessage(text, 60000); });
    connect(m_archive, &CArchiveController::interruptedRunFound, this,
            &CMainFrame::OfferInterruptedRun);
    connect(m_archive, &CArchiveController::failedStart, this, &CMainFrame::ShowRunSummary);
    m_view->m_archiveOptions = [this](QWidget* parent) { m_archive->EditOptions(parent); };

    m_runsAction =
        MakeAction("runs", QStringLiteral("&Runs..."),
                   QStringLiteral("List the archived runs to open, export, sign or retire"),
                   QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_runsAction, &QAction::triggered, this, &CMainFrame::OnFileRuns);
    m_methodsAction = MakeAction(
        "methods", QStringLiteral("&Methods..."),
        QStringLiteral("List, write, import and export the QC methods runs are taken by"));
    connect(m_methodsAction, &QAction::triggered, this, &CMainFrame::OnFileMethods);
    // Lets the view have a method's references read without knowing the archive controller.
    m_view->m_readReferences = [this](const Method& method) {
        return m_archive->ReadReferences(method);
    };
    QAction* importTable =
        MakeAction("importTable", QStringLiteral("&Import table..."),
                   QStringLiteral("Read another instrument's exported table into the archive"));
    connect(importTable, &QAction::triggered, this, &CMainFrame::OnFileImportTable);

    {
        auto profile = OpenProfile();
        const ArchiveSettings settings = LoadArchiveSettings(*profile);
        // Done before methodChanged is connected, so that restoring the last choice cannot itself
        // be written back to the profile.
        m_view->ExpectMethod(settings.methodUid.toStdString(), settings.methodLabel);
    }
    connect(m_view, &CVelkView::methodChanged, this, [this] {
        auto profile = OpenProfile();
        ArchiveSettings settings = LoadArchiveSettings(*profile);
        // Null means that no method is chosen. Uid and label are then both stored empty, so the
        // next start does not expect a method.
        const Method* method = m_view->ChosenMethod();
        settings.methodUid = method ? QString::fromStdString(method->uid) : QString();
        settings.methodLabel = method ? CVelkView::MethodLabel(*method) : QString();
        StoreArchiveSettings(*profile, settings);
    });
    const auto open = [this] {
        m_archive->Open();
        // Reading the methods waits for the archive's file; the window is painted first, its
        // chooser already showing the method last chosen.
        QTimer::singleShot(0, this, &CMainFrame::ReloadMethods);
    };
    // Opening comes last either way, so that whatever the controller signals meanwhile, such as a
    // notice or an interrupted run, finds its handler connected.
    if (start == ArchiveStart::AfterFirstPaint) {
        CAfterFirstPaint::Call(this, open);
    } else {
        open();
    }
}

void CMainFrame::ReloadMethods() {
    if (m_archive == nullptr) {
        return;
    }
    QString error;
    // A failed read leaves the chooser with the methods it had. An archive without methods is no
    // failure: its empty list is passed on.
    if (std::optional<std::vector<Method>> methods = m_archive->Methods(error)) {
        m_view->SetMethods(std::move(*methods));
    }
}

CMethodsDlg* CMainFrame::MethodsDialog() const {
    // Null before the first opening and again once the window is closed, since closing deletes it
    // and the QPointer then clears itself.
    return m_methodsDlg.data();
}

void CMainFrame::OnFileMethods() {
    if (m_archive == nullptr) {
        return;
    }
    if (m_methodsDlg) {
        m_methodsDlg->raise();
        m_methodsDlg->activateWindow();
        return;
    }
    // The dialog gets a function that opens the store, not an open store: it outlives this call,
    // so a store held in a local variable here would be gone.
    m_methodsDlg =
        new CMethodsDlg([this](QString& error) { return m_archive->OpenLocalStore(error); }, this);
    // Without this a closed window would only be hidden, and the check above would go on raising a
    // window nobody can see.
    m_methodsDlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_methodsDlg, &CMethodsDlg::methodsChanged, this, &CMainFrame::ReloadMethods);
    m_methodsDlg->show();
}

bool CMainFrame::AskSampleBeforeStart() {
    // The details an opened run shows are its own: the new run has no sample yet.
    if (m_sampleDetails == nullptr || !m_view->m_askForSample.value_or(true) ||
        (!m_sampleDetails->ShowsOpenedRun() &&
         !m_sampleDetails->SampleEdit()->text().trimmed().isEmpty())) {
        // For example, "Resin 4" typed for the coming run passes without a question, but the same
        // name shown for an opened run does not count and the question is asked.
        return true;
    }
    const std::optional<QString> sample = Prompts().AskText(
        this,
        QStringLiteral("Which sample is this run of? (Left empty, the run is kept without a "
                       "sample name. Tools > Options can turn this question off.)"),
        QString());
    // Only Cancel stops the start. An empty answer confirmed with OK goes on and leaves the sample
    // empty.
    if (!sample) {
        return false;
    }
    // Cleared only once the question is answered, so that Cancel leaves the opened run's details
    // in place, and before the new name is set, so that clearing cannot remove it.
    if (m_sampleDetails->ShowsOpenedRun()) {
        m_sampleDetails->ClearSample();
    }
    m_sampleDetails->SampleEdit()->setText(sample->trimmed());
    return true;
}

bool CMainFrame::AskRequiredFields() {
    const Method* method = m_view->ChosenMethod();
    if (m_sampleDetails == nullptr || method == nullptr || method->requiredFields.empty()) {
        return true;
    }
    // An opened run's details are its own: the new run needs its own.
    if (m_sampleDetails->ShowsOpenedRun()) {
        m_sampleDetails->ClearSample();
    }
    // Read after the clearing above: an opened run's sample or operator would otherwise pass as
    // given for the new run.
    const SampleDetails details = m_sampleDetails->Details();
    // The array carries no names, so the order of sample, operator, notes is what tells the values
    // apart.
    const std::string given[3] = {details.sample.toStdString(), details.operatorName.toStdString(),
                                  details.notes.toStdString()};
    const QString name = QString::fromStdString(method->name);
    // With sample and operator required and only the operator filled in, the loop asks one
    // question, for the sample.
    for (SampleField field : MissingSampleFields(method->requiredFields, given)) {
        const QString question =
            field == SampleField::Sample     ? QStringLiteral("Which sample is this run of?")
            : field == SampleField::Operator ? QStringLiteral("Who is taking this run?")
                                             : QStringLiteral("The run's notes:");
        const std::optional<QString> answer =
            Prompts().AskText(this,
                              QStringLiteral("The method \"%1\" needs the %2 of every run. %3")
                                  .arg(name, QString::fromLatin1(SampleFieldName(field)), question),
                              QString());
        // Unlike in AskSampleBeforeStart, a blank answer refuses the start just as Cancel does.
        // Answers already given in this loop stay in the panel.
        if (!answer || answer->trimmed().isEmpty()) {
            VelkMessageBox(this,
                           QStringLiteral("The run was not started: the method \"%1\" needs the "
                                          "%2.")
                               .arg(name, QString::fromLatin1(SampleFieldName(field))),
                           MsgButtons::Ok, MsgIcon::Exclamation);
            return false;
        }
        if (field == SampleField::Sample) {
            m_sampleDetails->SampleEdit()->setText(answer->trimmed());
        } else if (field == SampleField::Operator) {
            m_sampleDetails->OperatorEdit()->setText(answer->trimmed());
        } else {
            // Notes are stored as typed, untrimmed; the trimming above only decides whether there
            // is an answer.
            m_sampleDetails->NotesEdit()->setPlainText(*answer);
        }
    }
    return true;
}

void CMainFrame::OfferInterruptedRun(qint64 runId) {
    if (VelkMessageBox(this,
                       QStringLiteral("The last run was interrupted before it ended. Its samples "
                                      "are in the archive. Open it now?"),
                       MsgButtons::YesNo, MsgIcon::Question) != IDYES) {
        return;
    }
    QString error;
    const auto store = m_archive->OpenLocalStore(error);
    // Two failures meet in an empty run: the store did not open, or it opened but could not load
    // this id. The message below takes its detail from error in the first case and from the store
    // in the second.
    const auto run = store ? store->LoadRun(runId) : std::nullopt;
    if (!run) {
        VelkMessageBox(this, QStringLiteral("The interrupted run cannot be read."), MsgButtons::Ok,
                       MsgIcon::Error, store ? store->LastError() : error);
        return;
    }
    OpenArchivedRun(*run);
}

std::unique_ptr<CArchiveStore> CMainFrame::OpenArchiveOrSay() {
    if (m_archive == nullptr) {
        // No message here: the archive has not been enabled, so nothing has failed.
        return nullptr;
    }
    QString error;
    std::unique_ptr<CArchiveStore> store = m_archive->OpenLocalStore(error);
    if (!store) {
        VelkMessageBox(this, QStringLiteral("The run archive cannot be opened."), MsgButtons::Ok,
                       MsgIcon::Error, error);
    }
    return store;
}

void CMainFrame::OnFileRuns() {
    const std::unique_ptr<CArchiveStore> store = OpenArchiveOrSay();
    if (!store) {
        return;
    }
    // Declared after the store and so destroyed before it, which the dialog's reference to the
    // store relies on.
    CRunsDlg dialog(*store, this);
    // The slot runs while the dialog is still open, and its result is dropped: a refusal to open
    // the run does not reach the dialog.
    connect(&dialog, &CRunsDlg::runOpened, this, &CMainFrame::OpenArchivedRun);
    connect(&dialog, &CRunsDlg::runCompared, this, &CMainFrame::CompareArchivedRun);
    dialog.exec();
}

void CMainFrame::OnFileImportTable() {
    const std::unique_ptr<CArchiveStore> store = OpenArchiveOrSay();
    if (!store) {
        return;
    }
    CImportTableDlg dialog(*store, this);
    // Keeping the present document at the save question only skips showing the run; the handler
    // does not undo the import.
    connect(&dialog, &CImportTableDlg::runImported, this, &CMainFrame::OpenArchivedRun);
    dialog.exec();
}

bool CMainFrame::OpenArchivedRun(const RunData& run) {
    // Checked before the save question, so that nobody is asked to save for an opening that cannot
    // happen.
    if (m_view->IsMeasuring()) {
        VelkMessageBox(this, QStringLiteral("Stop the measurement before opening a run."));
        return false;
    }
    // Up to here nothing has changed, so a cancelled question or a failed save leaves the document
    // and the form as they were.
    if (!SaveModified()) {
        return false;
    }
    m_doc->OnNewDocument();
    UpdateTitle();
    // The run's points first: the initial update then ranges and fits them, not an empty document.
    m_archive->OpenRun(run);
    // An empty summary takes the previous run's account off the status bar, as it does not belong
    // to the opened run.
    ShowRunSummary({});
    InitialUpdateView();
    return true;
}

bool CMainFrame::CompareArchivedRun(const RunData& run) {
    if (!m_view->PlotCommands().RoomForOverlay()) {
        return false;
    }
    // Thinned with the run's own thresholds: the points its saved file holds, as a file compares.
    auto thinned = std::make_unique<CVelkDoc>();
    // The points go into a scratch document, freed on return, so the frame's own document is not
    // touched by a comparison.
    ThinRun(run, run.summary.info.dThreshold, run.summary.info.tauThreshold, *thinned);
    // The count bounds the raw pointer copies below, so it is held to the capacity: a count of -1
    // gives 0 and two empty vectors.
    const int n = std::clamp(thinned->m_count, 0, kCapacity);
    const RunInfo& info = run.summary.info;
    // Run 17 with a blank sample is labelled "run 17"; a sample of " Resin 4 " is labelled "Resin
    // 4".
    const QString name = info.sample.trimmed().isEmpty()
                             ? QStringLiteral("run %1").arg(run.summary.id)
                             : info.sample.trimmed();
    // Both vectors are copied with the same n, which keeps each m_d value paired with its m_tau
    // and leaves the overlay independent of the scratch document.
    return m_view->PlotCommands().AddOverlay(
        name, std::vector<double>(thinned->m_d, thinned->m_d + n),
        std::vector<double>(thinned->m_tau, thinned->m_tau + n));
}
