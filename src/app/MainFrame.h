// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>

class CArchiveController;
class CArchiveStore;
class CMethodsDlg;
class CReportCommands;
class CSampleDetailsPanel;
class CStatusPanel;
class CTemperaturePanel;
class CVelkDoc;
class ISerialPort;
struct ArchiveTarget;
struct RunData;
class CVelkView;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

// Registers the icons; safe to call more than once.
void InitVelkResources();
// One of the program's icons (":/velk/NAME.png").
QIcon VelkIcon(const char* name);

// The one main window: menus, toolbar, status bar and the measurement form in the middle.
// It carries out the file commands on the document and asks before anything is lost.
class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The frame owns the document; the form is built over it as the central widget.
    // port: the instrument's channel; the simulated instrument's under --demo.
    explicit CMainFrame(std::unique_ptr<CVelkDoc> doc, QWidget* parent = nullptr,
                        ISerialPort* port = nullptr);
    ~CMainFrame() override;

    CVelkDoc* GetDocument() const { return m_doc.get(); }
    CVelkView* GetView() const { return m_view; }
    CTemperaturePanel* TemperaturePanel() const { return m_temperature; }

    // The form's initial update. The window's size is set once, at the first: the form's
    // default size where the screen has room, else as much of the screen as there is.
    void InitialUpdateView();

    // File commands. Each returns whether it did its job (false after Cancel or a failure).
    bool OnFileNew();
    bool OnFileOpen();
    bool OpenDocumentFile(const QString& path);
    bool OnFileSave();
    bool OnFileSaveAs();
    void OnAbout();

    // The save question for a modified document; false when the operator cancelled, or chose
    // to save and the save did not happen.
    bool SaveModified();

    const QStringList& RecentFiles() const { return m_recentFiles; }

    // The run archive (MainFrameArchive.cpp): every run of the form is kept from now on, File >
    // Runs... opens the Runs window, and a run found interrupted is offered to the user.
    // The program's own start opens it once the window is on the screen: the window needs
    // nothing of it to be shown.
    enum class ArchiveStart { Now, AfterFirstPaint };
    void EnableArchive(const ArchiveTarget& target, ArchiveStart start = ArchiveStart::Now);
    CArchiveController* Archive() const { return m_archive; }
    // The local archive for a window on it; nullptr, after saying why, when it cannot be opened.
    std::unique_ptr<CArchiveStore> OpenArchiveOrSay();
    void OnFileRuns();
    // File > Methods...: the archive's methods, left open beside the form; its changes reach
    // the form's Method chooser at once.
    void OnFileMethods();
    CMethodsDlg* MethodsDialog() const;
    // Offers the archive's methods in the form's chooser again.
    void ReloadMethods();
    // File > Import table...: another instrument's table into the archive; the run is opened.
    void OnFileImportTable();
    // Replaces the document's points with the run's, as File > Open does with a file's, but with
    // all its samples: the trackbar thins them again. False when the user kept the document.
    bool OpenArchivedRun(const RunData& run);
    // Adds the run's points to the plot beside the document's.
    bool CompareArchivedRun(const RunData& run);

    // A command by its name in the menu layout ("new", "runs", "analysisPanel"...); nullptr
    // when there is none (yet).
    QAction* Action(const QString& name) const;

    // Re-reads Connect/Disconnect availability from the form, for the menu and the toolbar.
    void UpdateRunCommands();

    // The status bar's account of the last run ("Run ended: 240 samples", or what the run's
    // end reasons say), shown after the connection until the next run starts.
    void ShowRunSummary(const QString& summary);
    CStatusPanel* StatusPanel() const { return m_statusPanel; }

    // Command objects, reachable by tests and by the menus alike.
    QAction* m_newAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_saveAsAction = nullptr;
    QAction* m_recentPlaceholder = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_connectAction = nullptr;
    QAction* m_disconnectAction = nullptr;
    QAction* m_optionsAction = nullptr;
    QAction* m_toolbarAction = nullptr;
    QAction* m_statusBarAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_runsAction = nullptr;
    QAction* m_methodsAction = nullptr;
    QAction* m_compareAction = nullptr;
    QAction* m_exportPlotAction = nullptr;
    QAction* m_printAction = nullptr;
    // File > Report..., Print report..., Export data...; their dialogs' seams are in there.
    QAction* m_reportAction = nullptr;
    QAction* m_printReportAction = nullptr;
    QAction* m_exportAction = nullptr;
    std::unique_ptr<CReportCommands> m_reportCommands;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void CreateActions();
    // Names the action (its objectName too) so that the menu layout finds it; an action
    // registered after the menus were laid out takes its place at once.
    QAction* RegisterAction(const char* name, QAction* action);
    QAction* MakeAction(const char* name, const QString& text, const QString& prompt,
                        const QKeySequence& keys = {});
    void CreateMenus();
    // Fills the menus and the toolbar from their declared layout and the registered actions.
    void LayOutMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreatePlotActions();
    void FitToScreen();
    void CreateReportActions();
    void PlaceAnalysisPanel();
    // The Temperature panel in the side column; demo gives it the simulated thermometer.
    void PlaceTemperaturePanel(bool demo);
    // Registers a side panel's show/hide action under name for the View menu; its state is kept
    // in the profile under View/key.
    void AddPanelToggle(const char* name, QAction* toggle, const QString& text, const QString& key,
                        bool shownByDefault = true);
    void UpdateTitle();
    void UpdateLockIndicators();
    bool DoSave(const QString& path);
    bool ConfirmReplaceReadOnly(const QString& path);
    QString SuggestedSaveName() const;
    void RememberFolder(const QString& path);
    void ConnectStatusPanel();
    void AddToRecentFiles(const QString& path);
    void RemoveFromRecentFiles(const QString& path);
    void RebuildRecentFileMenu();

    void OfferInterruptedRun(qint64 runId);
    // Before a run starts with an empty Sample: one question for it, unless Options turned it
    // off. False (Cancel) starts nothing.
    bool AskSampleBeforeStart();
    // The chosen method's required sample fields left empty are asked for; without them the
    // run does not start.
    bool AskRequiredFields();
    CSampleDetailsPanel* m_sampleDetails = nullptr;

    CArchiveController* m_archive = nullptr;
    QPointer<CMethodsDlg> m_methodsDlg;
    std::unique_ptr<CVelkDoc> m_doc;
    CVelkView* m_view = nullptr;
    QHash<QString, QAction*> m_actions;
    QList<QMenu*> m_menus; // in the menu bar's order
    QMenu* m_fileMenu = nullptr;
    bool m_menusLaidOut = false;
    QList<QAction*> m_recentActions;
    QStringList m_recentFiles;
    QToolBar* m_toolBar = nullptr;
    CStatusPanel* m_statusPanel = nullptr;
    CTemperaturePanel* m_temperature = nullptr;
    QLabel* m_capIndicator = nullptr;
    QLabel* m_numIndicator = nullptr;
    QLabel* m_scrlIndicator = nullptr;
    bool m_sized = false;
};
