// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutDlg.h"
#include "MainFrame.h"
#include "PortTestSupport.h"
#include "ReportPage.h"
#include "RunControl.h"
#include "RunRecorder.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <cstdlib>

#ifndef _WIN32
#include "InstrumentSimulator.h"
#endif

namespace {

class MainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        m_frame = NewFrame();
    }

    std::unique_ptr<CMainFrame> NewFrame() {
        return std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
    }

    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    CVelkDoc& Doc() { return *m_frame->GetDocument(); }

    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainFrame> m_frame;
};

// Item texts of a menu, separators as "-", each shortcut after a tab as the menu shows it.
QStringList MenuItems(QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            items << "-";
        } else if (a->isVisible()) {
            items << (a->shortcut().isEmpty() ? a->text()
                                              : a->text() + "\t" + a->shortcut().toString());
        }
    }
    return items;
}

// The icons are read as PNG with no format detection: a Qt built without its own PNG reader
// would leave every toolbar button and the window without a picture, and say nothing.
TEST(VelkIconTest, EveryIconIsDecodedAtItsSize) {
    for (const char* name : {"velk", "save", "connect", "disconnect"}) {
        const QIcon icon = VelkIcon(name);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(64, 64)}) << name;
        // The same picture as Qt's ordinary reader makes of the file.
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        const QImage expected = QImage(QStringLiteral(":/velk/%1.png").arg(QLatin1String(name)))
                                    .convertToFormat(premultiplied);
        EXPECT_EQ(icon.pixmap(64, 64).toImage().convertToFormat(premultiplied), expected) << name;
    }
}

TEST_F(MainFrameTest, MenusHaveTheirItemsInOrderWithShortcuts) {
    const QList<QAction*> menus = m_frame->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Tools");
    EXPECT_EQ(menus[2]->text(), "&View");
    EXPECT_EQ(menus[3]->text(), "&Help");
    EXPECT_EQ(
        MenuItems(menus[0]->menu()),
        QStringList({"&New\tCtrl+N", "&Open...\tCtrl+O", "&Save\tCtrl+S", "Save &As...", "-",
                     "Co&mpare...", "&Export plot...", "&Print...\tCtrl+P", "-", "&Report...",
                     "Print re&port...", "&Export data...", "-", "Recent File", "-", "E&xit"}));
    EXPECT_EQ(MenuItems(menus[1]->menu()),
              QStringList({"&Connect", "&Disconnect", "-", "&Options"}));
    EXPECT_EQ(MenuItems(menus[2]->menu()),
              QStringList({"&Toolbar", "&Status Bar", "-", "&Analysis", "&Temperature"}));
    EXPECT_EQ(MenuItems(menus[3]->menu()), QStringList({"&About Velk..."}));

    // Before any file there is nothing to reopen; the other commands are always available.
    EXPECT_FALSE(m_frame->m_recentPlaceholder->isEnabled());
    for (QAction* a : {m_frame->m_newAction, m_frame->m_openAction, m_frame->m_saveAction,
                       m_frame->m_saveAsAction, m_frame->m_exitAction, m_frame->m_optionsAction,
                       m_frame->m_aboutAction}) {
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    }
}

TEST_F(MainFrameTest, RunCommandsFollowTheFormOnMenuAndToolbar) {
    // Menu and toolbar share one command object each, so they cannot disagree.
    const QList<QAction*> bar = m_frame->findChild<QToolBar*>("toolBar")->actions();
    ASSERT_EQ(bar.size(), 5);
    EXPECT_EQ(bar[0], m_frame->m_saveAction);
    EXPECT_TRUE(bar[1]->isSeparator());
    EXPECT_EQ(bar[2], m_frame->m_connectAction);
    EXPECT_TRUE(bar[3]->isSeparator());
    EXPECT_EQ(bar[4], m_frame->m_disconnectAction);
    EXPECT_EQ(m_frame->m_connectAction->isEnabled(), m_frame->GetView()->OnUpdateConnect());
    EXPECT_EQ(m_frame->m_disconnectAction->isEnabled(), m_frame->GetView()->OnUpdateDisconnect());
    // Not connected at start: Connect only.
    EXPECT_TRUE(m_frame->m_connectAction->isEnabled());
    EXPECT_FALSE(m_frame->m_disconnectAction->isEnabled());
}

// A file opened during a run would be overwritten by the run's next samples: Open, and the
// recent files, wait until the run has ended.
TEST_F(MainFrameTest, NoFileOpensWhileARunTakesSamples) {
    const QString path = WriteFile("old-run.txt", "1,2\r\n");
    ASSERT_TRUE(m_frame->OpenDocumentFile(path));
    Doc().m_count = 0;
    CVelkView& view = *m_frame->GetView();
#ifdef _WIN32
    // Under wine the simulator runs on the Linux side (scripts/test-windows.sh).
    const char* com = std::getenv("VELK_TEST_COM_RUN");
    ASSERT_NE(com, nullptr) << "run scripts/test-windows.sh";
    RouteCom1(g_serialPort, com);
#else
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    RouteCom1(g_serialPort, sim.SlavePath());
#endif
    g_serialPort.SetSettleTime(0);
    view.m_settings.m_comPort = 0;
    view.OnConnect();
    view.OnStart();
    ASSERT_TRUE(view.IsMeasuring());
    EXPECT_FALSE(m_frame->m_openAction->isEnabled());
    ASSERT_EQ(m_frame->RecentFiles().size(), 1);
    for (QAction* a : m_frame->findChildren<QAction*>()) {
        if (a->data().toString() == QFileInfo(path).absoluteFilePath()) {
            EXPECT_FALSE(a->isEnabled());
        }
    }
    EXPECT_FALSE(m_frame->OpenDocumentFile(path));
    EXPECT_EQ(Doc().m_count, 0);
    ASSERT_EQ(m_prompts.asked.size(), 1u);

    ASSERT_TRUE(view.StopRun());
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    EXPECT_TRUE(m_frame->m_openAction->isEnabled());
    m_prompts.replies.push_back(IDNO); // the stopped run is not saved
    EXPECT_TRUE(m_frame->OpenDocumentFile(path));
    EXPECT_EQ(Doc().m_count, 1);
}

TEST_F(MainFrameTest, TooltipsPromptsAndIndicators) {
    struct Case {
        QAction* action;
        const char* tip;
        const char* prompt;
    };
    const Case cases[] = {
        {m_frame->m_saveAction, "Save", "Save the active document"},
        {m_frame->m_connectAction, "Connect", "Connect to the instrument"},
        {m_frame->m_disconnectAction, "Disconnect", "Disconnect from instrument"},
        {m_frame->m_optionsAction, nullptr, "Set options"},
        {m_frame->m_newAction, nullptr, "Create a new document"},
        {m_frame->m_exitAction, nullptr, "Quit the application; prompts to save documents"},
        {m_frame->m_toolbarAction, nullptr, "Show or hide the toolbar"},
        {m_frame->m_statusBarAction, nullptr, "Show or hide the status bar"},
    };
    for (const Case& c : cases) {
        if (c.tip) {
            EXPECT_EQ(c.action->toolTip(), c.tip);
            EXPECT_FALSE(c.action->icon().isNull()) << c.tip;
        }
        EXPECT_EQ(c.action->statusTip(), c.prompt);
    }
    QStatusBar* bar = m_frame->statusBar();
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        EXPECT_NE(bar->findChild<QLabel*>(name), nullptr) << name;
    }
}

TEST_F(MainFrameTest, ViewItemsAreTickedWhileTheirBarIsShown) {
    m_frame->show();
    auto* toolBar = m_frame->findChild<QToolBar*>("toolBar");
    EXPECT_TRUE(m_frame->m_toolbarAction->isChecked());
    m_frame->m_toolbarAction->trigger();
    EXPECT_FALSE(toolBar->isVisible());
    EXPECT_FALSE(m_frame->m_toolbarAction->isChecked());
    m_frame->m_toolbarAction->trigger();
    EXPECT_TRUE(toolBar->isVisible());
    EXPECT_TRUE(m_frame->m_toolbarAction->isChecked());

    EXPECT_TRUE(m_frame->m_statusBarAction->isChecked());
    m_frame->m_statusBarAction->trigger();
    EXPECT_FALSE(m_frame->statusBar()->isVisible());
    m_frame->m_statusBarAction->trigger();
    EXPECT_TRUE(m_frame->statusBar()->isVisible());

    // Dockable on every side and floatable.
    EXPECT_EQ(toolBar->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(toolBar->isFloatable());
    EXPECT_TRUE(toolBar->isMovable());
    m_frame->addToolBar(Qt::LeftToolBarArea, toolBar);
    EXPECT_EQ(m_frame->toolBarArea(toolBar), Qt::LeftToolBarArea);
}

// Where the screen has room the form gets its default size; the window is sized once, and
// File > New or Open leave it as the operator made it.
TEST_F(MainFrameTest, FirstUpdateGivesTheFormItsDefaultSizeThenTheSizeIsKept) {
    EXPECT_EQ(m_frame->windowTitle(), "Untitled - Velk");
    m_frame->show();
    m_frame->InitialUpdateView();
    QApplication::processEvents();
    const QSize room = m_frame->screen()->availableSize();
    const QSize form = m_frame->GetView()->FormSize();
    const QSize client = m_frame->GetView()->size();
    if (m_frame->width() < room.width() - 16) {
        EXPECT_EQ(client.width(), form.width());
    }
    if (m_frame->height() < room.height() - 40) {
        EXPECT_EQ(client.height(), form.height());
    }
    EXPECT_TRUE(m_frame->width() <= room.width() || m_frame->width() == m_frame->minimumWidth() ||
                m_frame->width() == m_frame->minimumSizeHint().width());

    m_frame->resize(m_frame->size() + QSize(100, 50));
    QApplication::processEvents();
    const QSize chosen = m_frame->size();
    m_frame->InitialUpdateView();
    QApplication::processEvents();
    EXPECT_EQ(m_frame->size(), chosen);
}

// The menu bar once vanished after New or Open at the default size: the initial update set the
// frame's layout geometry by hand, and the bar came back only with a resize.
TEST_F(MainFrameTest, MenuBarStaysAfterNewAndOpen) {
    m_frame->show();
    m_frame->InitialUpdateView();
    QApplication::processEvents();
    const QString file = WriteFile("points.txt", "1,2\r\n3,4\r\n");
    // Checked at once and after the events have run: nothing later may be needed to put the
    // bars back in place.
    auto expectBars = [this](const char* after) {
        for (const bool settled : {false, true}) {
            if (settled) {
                QApplication::processEvents();
            }
            SCOPED_TRACE(testing::Message() << after << (settled ? ", settled" : ", at once"));
            QMenuBar* bar = m_frame->menuBar();
            EXPECT_TRUE(bar->isVisible());
            EXPECT_GT(bar->height(), 0);
            EXPECT_EQ(bar->geometry().top(), 0);
            auto* toolBar = m_frame->findChild<QToolBar*>("toolBar");
            EXPECT_GT(toolBar->geometry().top(), bar->geometry().bottom());
            EXPECT_GE(m_frame->GetView()->geometry().top(), toolBar->geometry().bottom());
            EXPECT_TRUE(m_frame->rect().contains(m_frame->GetView()->geometry()));
        }
    };
    expectBars("start");
    ASSERT_TRUE(m_frame->OnFileNew());
    expectBars("New");
    m_prompts.openNames = {file};
    ASSERT_TRUE(m_frame->OnFileOpen());
    expectBars("Open");
}

// At 150 % on a 1366 x 768 laptop the screen is 910 x 512 logical pixels: the smallest window,
// with its bars, must fit there with every control of the form inside it.
TEST_F(MainFrameTest, SmallestWindowFitsALaptopAt150Percent) {
    m_frame->show();
    m_frame->InitialUpdateView();
    m_frame->resize(m_frame->minimumSizeHint());
    QApplication::processEvents();
    EXPECT_LE(m_frame->width(), 910);
    EXPECT_LE(m_frame->height(), 512 - 40 - 30); // a task bar and a title bar
    CVelkView* view = m_frame->GetView();
    for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible()) {
            EXPECT_TRUE(view->rect().contains(w->geometry())) << w->objectName().toStdString();
        }
    }
}

TEST_F(MainFrameTest, CaptionFollowsSaveAsNewAndOpen) {
    const QString saved = m_dir.filePath("run1.txt");
    m_prompts.saveNames = {saved};
    ASSERT_TRUE(m_frame->OnFileSaveAs());
    EXPECT_EQ(m_frame->windowTitle(), "run1.txt - Velk");
    EXPECT_EQ(m_prompts.saveSuggestions, std::vector<QString>({"Untitled.csv"}));
    EXPECT_TRUE(QFile::exists(saved));

    ASSERT_TRUE(m_frame->OnFileNew());
    EXPECT_EQ(m_frame->windowTitle(), "Untitled - Velk");

    const QString other = WriteFile("other.dat", "1,2\r\n3,4\r\n");
    m_prompts.openNames = {other};
    ASSERT_TRUE(m_frame->OnFileOpen());
    EXPECT_EQ(m_frame->windowTitle(), "other.dat - Velk");
    EXPECT_EQ(Doc().m_count, 2);
    EXPECT_TRUE(m_prompts.asked.empty());
}

TEST_F(MainFrameTest, RecentFilesAreKeptNewestFirstAndSurviveARestart) {
    QStringList paths;
    for (int i = 1; i <= 5; ++i) {
        paths << WriteFile(QString("f%1.dat").arg(i), "1,2\r\n");
        ASSERT_TRUE(m_frame->OpenDocumentFile(paths.back()));
    }
    ASSERT_TRUE(m_frame->OpenDocumentFile(paths[2])); // reopening moves it to the top
    const QStringList expected = {paths[2], paths[4], paths[3], paths[1]};
    EXPECT_EQ(m_frame->RecentFiles(), expected);
    EXPECT_FALSE(m_frame->m_recentPlaceholder->isVisible());

    m_frame.reset();
    m_frame = NewFrame();
    EXPECT_EQ(m_frame->RecentFiles(), expected);
    QStringList menu = MenuItems(m_frame->menuBar()->actions()[0]->menu());
    EXPECT_EQ(menu.mid(13, 4), QStringList({"&1 " + paths[2], "&2 " + paths[4], "&3 " + paths[3],
                                            "&4 " + paths[1]}));
    auto profile = OpenProfile();
    EXPECT_EQ(profile->value("Recent File List/File1").toString(), paths[2]);
}

TEST_F(MainFrameTest, RefusedFileShowsItsMessageAndChangesNothing) {
    const QString good = WriteFile("good.dat", "1,2\r\n");
    ASSERT_TRUE(m_frame->OpenDocumentFile(good));
    Doc().SetModifiedFlag(true);
    const QString bad = WriteFile("bad.dat", "1,2\r\nnot a number\r\n");
    m_prompts.replies = {IDNO}; // do not save the current points
    EXPECT_FALSE(m_frame->OpenDocumentFile(bad));
    ASSERT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_EQ(m_prompts.asked[0].text, "Save changes to good.dat?");
    EXPECT_TRUE(m_prompts.asked[1].text.contains("bad.dat"))
        << m_prompts.asked[1].text.toStdString();
    EXPECT_EQ(m_frame->windowTitle(), "good.dat - Velk");
    EXPECT_EQ(Doc().m_count, 1);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(MainFrameTest, SaveFailureIsShownAndTheDocumentStaysModified) {
    Doc().SetModifiedFlag(true);
    m_prompts.saveNames = {m_dir.filePath("no/such/folder/x.dat")};
    EXPECT_FALSE(m_frame->OnFileSave());
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].icon, MsgIcon::Error);
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_EQ(m_frame->windowTitle(), "Untitled - Velk");
}

// The save question before New: Cancel abandons it, No drops the changes, Yes saves first.
TEST_F(MainFrameTest, SaveQuestionBeforeNew) {
    const QString saved = m_dir.filePath("kept.dat");
    struct Case {
        int reply;
        QString saveName;
        bool newDone;
        bool fileWritten;
    };
    const Case cases[] = {
        {IDCANCEL, {}, false, false},
        {IDYES, QString(), false, false}, // Save As cancelled: still nothing lost
        {IDNO, {}, true, false},
        {IDYES, saved, true, true},
    };
    for (const Case& c : cases) {
        m_frame = NewFrame();
        ScriptedPrompts prompts;
        Doc().m_count = 1;
        Doc().m_d[0] = 1.0;
        Doc().m_tau[0] = 2.0;
        Doc().SetModifiedFlag(true);
        prompts.replies = {c.reply};
        if (c.reply == IDYES) {
            prompts.saveNames = {c.saveName};
        }
        EXPECT_EQ(m_frame->OnFileNew(), c.newDone);
        ASSERT_FALSE(prompts.asked.empty());
        EXPECT_EQ(prompts.asked[0].text, "Save changes to Untitled?");
        EXPECT_EQ(prompts.asked[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(Doc().IsModified(), !c.newDone);
        EXPECT_EQ(QFile::exists(saved), c.fileWritten);
    }
}

// Closing asked twice (the save question, then "Would you like to exit?") and asked even with
// nothing to lose. It asks once now, and not at all when there is nothing to save and no run.
// The form's run parameters reach the profile when the window closes, and only then.
TEST_F(MainFrameTest, CloseAsksOnceAndOnlyWhenSomethingWouldBeLost) {
    struct Case {
        const char* name;
        bool modified;
        std::deque<int> replies;
        std::deque<QString> saveNames;
        std::vector<QString> asked;
        bool closed;
    };
    const QString save = "Save changes to Untitled?";
    const Case cases[] = {
        {"clean", false, {}, {}, {}, true},
        {"modified, cancel", true, {IDCANCEL}, {}, {save}, false},
        {"modified, yes, save as cancelled", true, {IDYES}, {QString()}, {save}, false},
        {"modified, no", true, {IDNO}, {}, {save}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame = NewFrame();
        OpenProfile()->clear();
        m_frame->GetView()->m_settings.m_t2 = 1.5;
        m_frame->show();
        ScriptedPrompts prompts;
        Doc().SetModifiedFlag(c.modified);
        prompts.replies = c.replies;
        prompts.saveNames = c.saveNames;
        EXPECT_EQ(m_frame->close(), c.closed);
        EXPECT_EQ(prompts.Texts(), c.asked);
        EXPECT_EQ(m_frame->isVisible(), !c.closed);
        EXPECT_EQ(Doc().IsModified(), c.modified);
        EXPECT_EQ(LoadRunSettings(*OpenProfile()).m_t2 == 1.5, c.closed);
    }
}

TEST_F(MainFrameTest, SaveFromTheExitPathThenClose) {
    Doc().SetModifiedFlag(true);
    m_prompts.replies = {IDYES};
    m_prompts.saveNames = {m_dir.filePath("final.dat")};
    m_frame->show();
    EXPECT_TRUE(m_frame->close());
    EXPECT_TRUE(QFile::exists(m_dir.filePath("final.dat")));
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(m_prompts.asked.size(), 1u);
}

// The menus were built by index arithmetic in five functions, and the archive's items were
// slotted in by position. One declared layout now places every registered action, whenever it
// is registered: the archive's Runs and Sample details, and the recent files, land where they
// always did, with texts, shortcuts and the toolbar unchanged.
TEST_F(MainFrameTest, OneMenuLayoutPlacesTheArchiveAndRecentFiles) {
    const QString path = WriteFile("run.csv", "1,2\r\n");
    ASSERT_TRUE(m_frame->OpenDocumentFile(path));
    m_frame->EnableArchive({m_dir.filePath("runs.sqlite"), {}});
    const QList<QAction*> menus = m_frame->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(MenuItems(menus[0]->menu()), QStringList({"&New\tCtrl+N",
                                                        "&Open...\tCtrl+O",
                                                        "&Save\tCtrl+S",
                                                        "Save &As...",
                                                        "-",
                                                        "Co&mpare...",
                                                        "&Export plot...",
                                                        "&Print...\tCtrl+P",
                                                        "-",
                                                        "&Report...",
                                                        "Print re&port...",
                                                        "&Export data...",
                                                        "-",
                                                        "&Runs...\tCtrl+R",
                                                        "&Methods...",
                                                        "&Import table...",
                                                        "-",
                                                        "&1 " + QFileInfo(path).absoluteFilePath(),
                                                        "-",
                                                        "E&xit"}));
    EXPECT_EQ(MenuItems(menus[1]->menu()),
              QStringList({"&Connect", "&Disconnect", "-", "&Options"}));
    EXPECT_EQ(MenuItems(menus[2]->menu()),
              QStringList({"&Toolbar", "&Status Bar", "-", "&Sample details", "&Analysis",
                           "&Temperature"}));
    EXPECT_EQ(MenuItems(menus[3]->menu()), QStringList({"&About Velk..."}));
    // Each command is found by its name, as the layout finds it.
    EXPECT_EQ(m_frame->Action("runs"), m_frame->m_runsAction);
    EXPECT_EQ(m_frame->Action("exit"), m_frame->m_exitAction);
    EXPECT_EQ(m_frame->Action("nothing"), nullptr);
    const QList<QAction*> bar = m_frame->findChild<QToolBar*>("toolBar")->actions();
    ASSERT_EQ(bar.size(), 5);
    EXPECT_EQ(bar[0], m_frame->m_saveAction);
    EXPECT_EQ(bar[2], m_frame->m_connectAction);
    EXPECT_EQ(bar[4], m_frame->m_disconnectAction);
}

TEST_F(MainFrameTest, AboutBox) {
    CAboutDlg dlg(m_frame.get());
    EXPECT_EQ(dlg.windowTitle(), "About Velk");
    QStringList texts;
    bool hasIcon = false;
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        texts << l->text();
        hasIcon = hasIcon || !l->pixmap().isNull();
    }
    // The report's version, not a second one kept by hand ("1.0" beside "1.0.0").
    EXPECT_TRUE(texts.contains(QStringLiteral("Velk Version ") + ReportProgramVersion()))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(hasIcon);
}

// The lines were cut off at the desktop's font; at any size they show whole, off the icon,
// each other and the OK button, inside the box.
TEST_F(MainFrameTest, AboutBoxShowsItsLinesWholeAtAnyFontSize) {
    const QFont desktop = QApplication::font();
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{desktop};
    for (const qreal points : {0.0, 11.0, 16.0}) {
        SCOPED_TRACE(points);
        QFont font = desktop;
        if (points > 0) {
            font.setPointSizeF(points);
        }
        QApplication::setFont(font);
        CAboutDlg dlg(m_frame.get());
        const QList<QWidget*> children = dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(children.size(), 4);
        for (QWidget* w : children) {
            EXPECT_TRUE(dlg.rect().contains(w->geometry())) << w->metaObject()->className();
            for (QWidget* other : children) {
                EXPECT_TRUE(other == w || !w->geometry().intersects(other->geometry()));
            }
            auto* label = qobject_cast<QLabel*>(w);
            if (label && label->pixmap().isNull()) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
                EXPECT_LE(label->fontMetrics().height(), label->height());
            }
            if (auto* ok = qobject_cast<QPushButton*>(w)) {
                EXPECT_TRUE(ok->isDefault());
                EXPECT_LE(ok->sizeHint().width(), ok->width());
                EXPECT_LE(ok->sizeHint().height(), ok->height());
            }
        }
    }
}

} // namespace
