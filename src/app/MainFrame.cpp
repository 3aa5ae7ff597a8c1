// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainFrame.h"

#include "PlotCommands.h"
#include "PlotView.h"

#include "AboutDlg.h"
#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "LockKeys.h"
#include "Prompts.h"
#include "ReportCommands.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SimulatedThermometer.h"
#include "StatusPanel.h"
#include "TemperaturePanel.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>

#include <span>
#include <string_view>

namespace {

std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Menu texts treat '&' as a mnemonic; a file name's own '&' must show as itself.
QString EscapeMnemonics(QString text) {
    return text.replace(QLatin1Char('&'), "&&");
}

// Long paths are cut in the middle so the File menu stays readable and the name stays whole.
QString ShortenPath(const QString& path) {
    constexpr int kMax = 60;
    if (path.size() <= kMax) {
        return path;
    }
    const QString name = QFileInfo(path).fileName();
    const int keep = std::max(0, kMax - 4 - int(name.size()));
    return path.left(keep) + QStringLiteral("...") + QLatin1Char('/') + name;
}

// The menus and the toolbar, declared once: action names in order, "-" a separator, and
// "recent" where the recent files go. An action not registered (the archive's, before the archive
// is on) is left out, and so is a separator that would then stand first, last or doubled.
constexpr const char* kRecentSlot = "recent";
constexpr const char* kFileItems[] = {"new",         "open",       "save",      "saveAs", "-",
                                      "compare",     "exportPlot", "print",     "-",      "report",
                                      "printReport", "exportData", "-",         "runs",   "methods",
                                      "importTable", "-",          kRecentSlot, "-",      "exit"};
constexpr const char* kToolsItems[] = {"connect", "disconnect", "-", "options"};
// The side column's panels follow the bars, in the column's order.
constexpr const char* kViewItems[] = {"toolbar",     "statusBar",     "-",
                                      "samplePanel", "analysisPanel", "temperaturePanel"};
constexpr const char* kHelpItems[] = {"about"};
constexpr const char* kToolBarItems[] = {"save", "-", "connect", "-", "disconnect"};

struct MenuLayout {
    const char* title;
    const char* objectName;
    std::span<const char* const> items;
};
const MenuLayout kMenus[] = {
    {"&File", "fileMenu", kFileItems},
    {"&Tools", "toolsMenu", kToolsItems},
    {"&View", "viewMenu", kViewItems},
    {"&Help", "helpMenu", kHelpItems},
};

} // namespace

// Resources of a static library are not registered by themselves.
void InitVelkResources() {
    Q_INIT_RESOURCE(velk);
}

QIcon VelkIcon(const char* name) {
    // Read as PNG and nothing else: an icon made from a file name asks every image-format
    // plugin whether the file is theirs, loading them all at start-up.
    QImageReader reader(QStringLiteral(":/velk/%1.png").arg(QLatin1String(name)), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

CMainFrame::CMainFrame(std::unique_ptr<CVelkDoc> doc, QWidget* parent, ISerialPort* port)
    : QMainWindow(parent), m_doc(std::move(doc)) {
    InitVelkResources();
    setObjectName(QStringLiteral("CMainFrame"));
    resize(730, 610);
    CreateActions();
    CreateToolBar();
    CreateStatusBar();

    m_view = new CVelkView(m_doc.get(), port != nullptr ? *port : g_serialPort,
                           LoadRunSettings(*OpenProfile()), this);
    setCentralWidget(m_view);
    connect(m_view, &CVelkView::runStateChanged, this, &CMainFrame::UpdateRunCommands);
    m_view->SetSaveQuestion(
        [this] { return SaveModified() && AskSampleBeforeStart() && AskRequiredFields(); });
    ConnectStatusPanel();
    CreatePlotActions();
    CreateReportActions();
    PlaceAnalysisPanel();
    PlaceTemperaturePanel(port != nullptr);

    {
        auto profile = OpenProfile();
        m_recentFiles = LoadRecentFiles(*profile);
        m_view->SetUnits(LoadUnits(*profile));
    }
    connect(m_view, &CVelkView::unitsChanged, this,
            [this] { StoreUnits(*OpenProfile(), m_view->m_units); });
    CreateMenus();
    RebuildRecentFileMenu();
    UpdateTitle();
    UpdateRunCommands();
}

CMainFrame::~CMainFrame() {
    // The form stores its settings and may close the port as it goes; it must go while the
    // document it points at is still there.
    delete m_view;
    m_view = nullptr;
}

void CMainFrame::CreateActions() {
    // Status-bar prompt, then the command; the tooltip is the prompt's short form.
    m_newAction = MakeAction("new", QStringLiteral("&New"), QStringLiteral("Create a new document"),
                             QKeySequence(Qt::CTRL | Qt::Key_N));
    m_openAction =
        MakeAction("open", QStringLiteral("&Open..."), QStringLiteral("Open an existing document"),
                   QKeySequence(Qt::CTRL | Qt::Key_O));
    m_saveAction =
        MakeAction("save", QStringLiteral("&Save"), QStringLiteral("Save the active document"),
                   QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveAction->setToolTip(QStringLiteral("Save"));
    m_saveAction->setIcon(VelkIcon("save"));
    m_saveAsAction = MakeAction("saveAs", QStringLiteral("Save &As..."),
                                QStringLiteral("Save the active document with a new name"));
    m_recentPlaceholder = MakeAction("recentPlaceholder", QStringLiteral("Recent File"),
                                     QStringLiteral("Open this document"));
    m_recentPlaceholder->setEnabled(false);
    m_exitAction = MakeAction("exit", QStringLiteral("E&xit"),
                              QStringLiteral("Quit the application; prompts to save documents"));
    m_connectAction = MakeAction("connect", QStringLiteral("&Connect"),
                                 QStringLiteral("Connect to the instrument"));
    m_connectAction->setToolTip(QStringLiteral("Connect"));
    m_connectAction->setIcon(VelkIcon("connect"));
    m_disconnectAction = MakeAction("disconnect", QStringLiteral("&Disconnect"),
                                    QStringLiteral("Disconnect from instrument"));
    m_disconnectAction->setToolTip(QStringLiteral("Disconnect"));
    m_disconnectAction->setIcon(VelkIcon("disconnect"));
    m_optionsAction =
        MakeAction("options", QStringLiteral("&Options"), QStringLiteral("Set options"));
    m_statusBarAction = MakeAction("statusBar", QStringLiteral("&Status Bar"),
                                   QStringLiteral("Show or hide the status bar"));
    m_statusBarAction->setCheckable(true);
    m_statusBarAction->setChecked(true);
    m_aboutAction =
        MakeAction("about", QStringLiteral("&About Velk..."),
                   QStringLiteral("Display program information, version number and copyright"));

    connect(m_newAction, &QAction::triggered, this, [this] { OnFileNew(); });
    connect(m_openAction, &QAction::triggered, this, [this] { OnFileOpen(); });
    connect(m_saveAction, &QAction::triggered, this, [this] { OnFileSave(); });
    connect(m_saveAsAction, &QAction::triggered, this, [this] { OnFileSaveAs(); });
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_connectAction, &QAction::triggered, this, [this] {
        m_view->StartConnect();
        UpdateRunCommands();
    });
    connect(m_disconnectAction, &QAction::triggered, this, [this] {
        m_view->OnDisconnect();
        UpdateRunCommands();
    });
    connect(m_optionsAction, &QAction::triggered, this, [this] { m_view->OnOptions(); });
    connect(m_statusBarAction, &QAction::toggled, this,
            [this](bool shown) { statusBar()->setVisible(shown); });
    connect(m_aboutAction, &QAction::triggered, this, &CMainFrame::OnAbout);
}

QAction* CMainFrame::RegisterAction(const char* name, QAction* action) {
    action->setObjectName(QString::fromLatin1(name));
    m_actions.insert(QString::fromLatin1(name), action);
    // Registered after the menus were laid out (the archive's): they take their place now.
    if (m_menusLaidOut) {
        LayOutMenus();
    }
    return action;
}

QAction* CMainFrame::MakeAction(const char* name, const QString& text, const QString& prompt,
                                const QKeySequence& keys) {
    // Status-bar prompt, then the command; the tooltip is the prompt's short form.
    auto* action = new QAction(text, this);
    action->setStatusTip(prompt);
    action->setShortcut(keys);
    return RegisterAction(name, action);
}

QAction* CMainFrame::Action(const QString& name) const {
    return m_actions.value(name, nullptr);
}

void CMainFrame::CreateReportActions() {
    m_reportCommands = std::make_unique<CReportCommands>(this, *m_view);
    m_reportAction = MakeAction("report", QStringLiteral("&Report..."),
                                QStringLiteral("Write the run's report as a PDF file"));
    m_printReportAction = MakeAction("printReport", QStringLiteral("Print re&port..."),
                                     QStringLiteral("Print the run's report"));
    m_exportAction = MakeAction(
        "exportData", QStringLiteral("&Export data..."),
        QStringLiteral("Write the run's samples and details as CSV or XLSX for a spreadsheet"));
    connect(m_reportAction, &QAction::triggered, this,
            [this] { m_reportCommands->OnFileReport(); });
    connect(m_printReportAction, &QAction::triggered, this,
            [this] { m_reportCommands->OnFilePrint(); });
    connect(m_exportAction, &QAction::triggered, this,
            [this] { m_reportCommands->OnFileExport(); });
}

void CMainFrame::CreateMenus() {
    for (const MenuLayout& layout : kMenus) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(layout.title));
        menu->setObjectName(QString::fromLatin1(layout.objectName));
        m_menus.append(menu);
    }
    m_fileMenu = m_menus[0];
    // The run can end on its own (time or capacity), so the menu asks the form afresh.
    connect(m_menus[1], &QMenu::aboutToShow, this, &CMainFrame::UpdateRunCommands);
    m_menusLaidOut = true;
    LayOutMenus();
}

void CMainFrame::LayOutMenus() {
    const auto fill = [this](auto* bar, std::span<const char* const> items) {
        bar->clear();
        bool separator = false;
        bool any = false;
        for (const char* item : items) {
            if (std::string_view(item) == "-") {
                separator = any;
                continue;
            }
            QList<QAction*> actions;
            if (std::string_view(item) == kRecentSlot) {
                actions << m_recentPlaceholder << m_recentActions;
            } else if (QAction* action = Action(QString::fromLatin1(item))) {
                actions << action;
            }
            if (actions.isEmpty()) {
                continue;
            }
            if (separator) {
                bar->addSeparator();
                separator = false;
            }
            bar->addActions(actions);
            any = true;
        }
    };
    for (qsizetype i = 0; i < m_menus.size(); ++i) {
        fill(m_menus[i], kMenus[i].items);
    }
    fill(m_toolBar, kToolBarItems);
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    m_toolbarAction = RegisterAction("toolbar", m_toolBar->toggleViewAction());
    m_toolbarAction->setText(QStringLiteral("&Toolbar"));
    m_toolbarAction->setStatusTip(QStringLiteral("Show or hide the toolbar"));
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();

    auto indicator = [bar](const QString& text) {
        auto* label = new QLabel(bar);
        label->setObjectName(text);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 10);
        bar->addPermanentWidget(label);
        return label;
    };
    m_capIndicator = indicator(QStringLiteral("CAP"));
    m_numIndicator = indicator(QStringLiteral("NUM"));
    m_scrlIndicator = indicator(QStringLiteral("SCRL"));

    if (QueryLockKeys()) {
        // Followed on key presses and releases and when the window gains the focus: a lock key
        // pressed in another program shows once Velk is active again. A poll cost CPU every
        // second the program sat idle.
        UpdateLockIndicators();
    } else {
        const QString why = QStringLiteral("The display does not report the lock keys");
        m_capIndicator->setToolTip(why);
        m_numIndicator->setToolTip(why);
        m_scrlIndicator->setToolTip(why);
    }
}

void CMainFrame::ConnectStatusPanel() {
    // Left of the indicators; a menu's prompt takes its place while shown.
    m_statusPanel = new CStatusPanel(m_view, statusBar());
    statusBar()->insertWidget(0, m_statusPanel, 1);
    // The bar's own hiding of normal widgets misses a prompt that arrives while it is laid out;
    // the panel steps aside for every prompt itself.
    connect(statusBar(), &QStatusBar::messageChanged, m_statusPanel,
            [this](const QString& message) { m_statusPanel->setVisible(message.isEmpty()); });
    const auto refresh = [this] { m_statusPanel->Refresh(); };
    connect(m_view, &CVelkView::runStateChanged, m_statusPanel, refresh);
    connect(m_view, &CVelkView::connectingChanged, m_statusPanel, refresh);
    connect(m_view, &CVelkView::ticked, m_statusPanel, refresh);
    connect(m_view, &CVelkView::runEnded, this, &CMainFrame::ShowRunSummary);
    // A run that starts makes the document "Untitled" again.
    connect(m_view, &CVelkView::runStateChanged, this, &CMainFrame::UpdateTitle);
}

void CMainFrame::ShowRunSummary(const QString& summary) {
    m_statusPanel->SetRunSummary(summary);
}

void CMainFrame::UpdateLockIndicators() {
    const std::optional<LockKeyState> state = QueryLockKeys();
    if (!state) {
        return;
    }
    m_capIndicator->setText(state->caps ? QStringLiteral("CAP") : QString());
    m_numIndicator->setText(state->num ? QStringLiteral("NUM") : QString());
    m_scrlIndicator->setText(state->scroll ? QStringLiteral("SCRL") : QString());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // One question at most, and none when nothing would be lost: an idle window with its points
    // saved (or none) simply closes.
    if (m_view->IsMeasuring()) {
        const QString question =
            QStringLiteral("A run is in progress. Stop it and save its points before exiting?");
        const int answer =
            VelkMessageBox(this, question, MsgButtons::YesNoCancel, MsgIcon::Question);
        if (answer != IDYES && answer != IDNO) {
            event->ignore();
            return;
        }
        // Left going, the run would stay open in the archive, to be reported later as a crash:
        // it ends as stopped, and is thinned as a Stop would, so what is saved is its curve.
        // The ticks go on while the question is open, so it may have ended by itself meanwhile.
        m_view->StopRun();
        UpdateRunCommands();
        if (answer == IDYES && !OnFileSave()) {
            event->ignore();
            return;
        }
        StoreRunSettings(*OpenProfile(), m_view->m_settings);
        event->accept();
        return;
    }
    // Cancel on the save question, or in the file dialog it opens, ends the close.
    if (!SaveModified()) {
        event->ignore();
        return;
    }
    StoreRunSettings(*OpenProfile(), m_view->m_settings);
    event->accept();
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
    QMainWindow::keyPressEvent(event);
    UpdateLockIndicators();
}

void CMainFrame::keyReleaseEvent(QKeyEvent* event) {
    QMainWindow::keyReleaseEvent(event);
    UpdateLockIndicators();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        UpdateLockIndicators();
    }
}

void CMainFrame::PlaceTemperaturePanel(bool demo) {
    std::unique_ptr<ISerialPort> demoPort;
    if (demo) {
        // A bath a little off its set-point that settles and wanders, to show what the panel
        // is for.
        ThermometerSimOptions bath;
        bath.temperatureC = 25.02;
        bath.noiseK = 0.03;
        demoPort = std::make_unique<CSimulatedThermometerPort>(bath);
    }
    m_temperature = new CTemperaturePanel(m_view, std::move(demoPort));
    QAction* toggle = m_view->AddSidePanel(m_temperature, QStringLiteral("Temperature"));
    // Shown from the start where there is a thermometer to show; View > Temperature otherwise.
    AddPanelToggle("temperaturePanel", toggle, QStringLiteral("&Temperature"),
                   QStringLiteral("Temperature"), !m_temperature->Settings().device.empty());
}

void CMainFrame::PlaceAnalysisPanel() {
    // Beside the plot, so the plot area stays clear.
    QAction* toggle = m_view->AddSidePanel(m_view->AnalysisPanel(), QStringLiteral("Analysis"));
    connect(toggle, &QAction::toggled, m_view, &CVelkView::ShowFitCurve);
    AddPanelToggle("analysisPanel", toggle, QStringLiteral("&Analysis"),
                   QStringLiteral("Analysis"));
    m_view->ShowFitCurve(toggle->isChecked());
}

void CMainFrame::AddPanelToggle(const char* name, QAction* toggle, const QString& text,
                                const QString& key, bool shownByDefault) {
    // A small screen's user hides a panel to give the plot its room, and finds it so next time.
    const QString profileKey = QStringLiteral("View/") + key;
    toggle->setText(text);
    toggle->setStatusTip(QStringLiteral("Show or hide the %1 panel beside the plot")
                             .arg(QString(text).remove(QLatin1Char('&')).toLower()));
    toggle->setChecked(OpenProfile()->value(profileKey, shownByDefault).toBool());
    connect(toggle, &QAction::toggled, this,
            [profileKey](bool shown) { OpenProfile()->setValue(profileKey, shown); });
    RegisterAction(name, toggle);
}

void CMainFrame::InitialUpdateView() {
    m_view->OnInitialUpdate();
    // The window is sized once; after File > New or Open it stays as the operator left it.
    // Setting the layout's geometry by hand here once hid the menu bar until the next resize.
    if (!m_sized) {
        m_sized = true;
        FitToScreen();
    }
    UpdateRunCommands();
}

void CMainFrame::FitToScreen() {
    // The form's default size where the screen has room; else the screen's room, down to the
    // window's minimum, where the plot has given way first.
    QSize want = sizeHint();
    if (const QScreen* s = screen()) {
        // The title bar and frame the window manager adds are not part of the window's size.
        const QSize room = s->availableSize() - QSize(16, 40);
        want = want.boundedTo(room);
    }
    resize(want.expandedTo(minimumSizeHint()));
}

void CMainFrame::CreatePlotActions() {
    m_compareAction = MakeAction("compare", QStringLiteral("Co&mpare..."),
                                 QStringLiteral("Show the points of a saved data file beside the "
                                                "run's"));
    m_exportPlotAction =
        MakeAction("exportPlot", QStringLiteral("&Export plot..."),
                   QStringLiteral("Write the plot as a PNG, SVG or PDF file of a chosen size"));
    m_printAction = MakeAction("print", QStringLiteral("&Print..."),
                               QStringLiteral("Print the plot, with a preview"),
                               QKeySequence(Qt::CTRL | Qt::Key_P));
    CPlotCommands& plot = m_view->PlotCommands();
    connect(m_compareAction, &QAction::triggered, this, [&plot] { plot.OnCompare(); });
    connect(m_exportPlotAction, &QAction::triggered, this, [&plot] { plot.OnExportPlot(); });
    connect(m_printAction, &QAction::triggered, this,
            [this, &plot] { plot.OnPrint(m_reportCommands->PlotCaption()); });

    // The point under the mouse shows in the status bar while it is there.
    connect(m_view->PlotView(), &CPlotView::hoverChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            statusBar()->clearMessage();
        } else {
            statusBar()->showMessage(text);
        }
    });
}

void CMainFrame::UpdateRunCommands() {
    if (!m_view) {
        return;
    }
    m_connectAction->setEnabled(m_view->OnUpdateConnect());
    m_disconnectAction->setEnabled(m_view->OnUpdateDisconnect());
    // The port setting is the connect worker's until it is done.
    m_optionsAction->setEnabled(m_view->OnUpdateConnect() || m_view->Run().IsConnected());
    // A file read during a run would be overwritten by the run's next samples.
    const bool measuring = m_view->IsMeasuring();
    m_openAction->setEnabled(!measuring);
    for (QAction* action : m_recentActions) {
        action->setEnabled(!measuring);
    }
}

void CMainFrame::UpdateTitle() {
    setWindowTitle(QString::fromStdString(m_doc->GetTitle()) + QStringLiteral(" - Velk"));
}

bool CMainFrame::SaveModified() {
    if (!m_doc->IsModified()) {
        return true;
    }
    const QString question =
        QStringLiteral("Save changes to %1?").arg(QString::fromStdString(m_doc->GetTitle()));
    switch (VelkMessageBox(this, question, MsgButtons::YesNoCancel, MsgIcon::Question)) {
    case IDYES:
        return OnFileSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool CMainFrame::OnFileNew() {
    if (!SaveModified()) {
        return false;
    }
    m_doc->OnNewDocument();
    // A new document starts empty: no curve, fit or last run's news is left to be saved,
    // reported or taken for the new one's.
    if (!m_view->IsMeasuring()) {
        m_view->Run().ClearRun();
        if (m_archive != nullptr) {
            m_archive->ForgetRun();
        }
        ShowRunSummary({});
    }
    UpdateTitle();
    InitialUpdateView();
    return true;
}

bool CMainFrame::OnFileOpen() {
    const QString path = Prompts().GetOpenFileName(this);
    if (path.isEmpty()) {
        return false;
    }
    return OpenDocumentFile(path);
}

bool CMainFrame::OpenDocumentFile(const QString& path) {
    if (m_view && m_view->IsMeasuring()) {
        VelkMessageBox(this, QStringLiteral("Stop the measurement before opening a file."));
        return false;
    }
    if (!SaveModified()) {
        return false;
    }
    std::string error;
    if (!m_doc->OnOpenDocument(ToLocalPath(path), &error)) {
        // The document keeps its points, its name and its flag: nothing was taken in.
        const QString text = error.empty() ? QStringLiteral("Could not open %1.").arg(path)
                                           : QString::fromStdString(error);
        VelkMessageBox(this, text, MsgButtons::Ok, MsgIcon::Error);
        if (!QFileInfo::exists(path)) {
            RemoveFromRecentFiles(path);
        }
        return false;
    }
    AddToRecentFiles(path);
    RememberFolder(path);
    // A data file carries no sample details, and the last run's news is not the file's.
    if (m_archive != nullptr) {
        m_archive->ForgetRun();
    }
    ShowRunSummary({});
    UpdateTitle();
    InitialUpdateView();
    return true;
}

bool CMainFrame::OnFileSave() {
    const std::string& bound = m_doc->GetPathName();
    if (bound.empty()) {
        return OnFileSaveAs();
    }
    return DoSave(QFile::decodeName(bound.c_str()));
}

bool CMainFrame::OnFileSaveAs() {
    const std::string& bound = m_doc->GetPathName();
    const QString suggested =
        bound.empty() ? SuggestedSaveName() : QFile::decodeName(bound.c_str());
    const QString path = Prompts().GetSaveFileName(this, suggested);
    if (path.isEmpty()) {
        return false;
    }
    return DoSave(path);
}

bool CMainFrame::DoSave(const QString& path) {
    std::string error;
    SaveStatus status = m_doc->SaveDocument(ToLocalPath(path), &error);
    if (status == SaveStatus::ReadOnly && ConfirmReplaceReadOnly(path)) {
        error.clear();
        status = m_doc->SaveDocument(ToLocalPath(path), &error, SaveOptions{true});
    } else if (status == SaveStatus::ReadOnly) {
        return false;
    }
    if (status != SaveStatus::Ok) {
        // The document stays modified, so closing asks again instead of losing the points.
        const QString text = error.empty() ? QStringLiteral("Could not save %1.").arg(path)
                                           : QString::fromStdString(error);
        VelkMessageBox(this, text, MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    AddToRecentFiles(path);
    RememberFolder(path);
    UpdateTitle();
    return true;
}

bool CMainFrame::ConfirmReplaceReadOnly(const QString& path) {
    // As editors do: the file's permissions said no, so only the user may overrule them.
    const QString question =
        QStringLiteral("%1 is read-only.\nReplace it anyway?").arg(QFileInfo(path).fileName());
    return VelkMessageBox(this, question, MsgButtons::YesNo, MsgIcon::Exclamation) == IDYES;
}

QString CMainFrame::SuggestedSaveName() const {
    QString name = QString::fromStdString(m_doc->GetTitle());
    if (!name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        name += QStringLiteral(".csv");
    }
    auto profile = OpenProfile();
    const QString folder = LoadLastFolder(*profile);
    return folder.isEmpty() || !QFileInfo(folder).isDir() ? name : QDir(folder).filePath(name);
}

void CMainFrame::RememberFolder(const QString& path) {
    auto profile = OpenProfile();
    StoreLastFolder(*profile, QFileInfo(path).absolutePath());
}

void CMainFrame::OnAbout() {
    CAboutDlg dlg(this);
    dlg.DoModal();
}

void CMainFrame::AddToRecentFiles(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_recentFiles.removeAll(absolute);
    m_recentFiles.prepend(absolute);
    while (m_recentFiles.size() > kRecentFileCount) {
        m_recentFiles.removeLast();
    }
    // Written at once rather than at exit, so a crash or a power cut keeps the list.
    auto profile = OpenProfile();
    StoreRecentFiles(*profile, m_recentFiles);
    RebuildRecentFileMenu();
}

void CMainFrame::RemoveFromRecentFiles(const QString& path) {
    if (m_recentFiles.removeAll(QFileInfo(path).absoluteFilePath()) == 0) {
        return;
    }
    auto profile = OpenProfile();
    StoreRecentFiles(*profile, m_recentFiles);
    RebuildRecentFileMenu();
}

void CMainFrame::RebuildRecentFileMenu() {
    qDeleteAll(m_recentActions);
    m_recentActions.clear();
    m_recentPlaceholder->setVisible(m_recentFiles.isEmpty());
    for (int i = 0; i < m_recentFiles.size(); ++i) {
        const QString path = m_recentFiles[i];
        auto* action = new QAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(EscapeMnemonics(ShortenPath(path))), this);
        action->setStatusTip(QStringLiteral("Open this document"));
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { OpenDocumentFile(path); });
        m_recentActions.append(action);
    }
    if (m_menusLaidOut) {
        LayOutMenus();
    }
    UpdateRunCommands();
}
