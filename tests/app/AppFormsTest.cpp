// The frame window, Brevanta's main window, the tray behaviour, the about box and the
// hint handler, on Qt's offscreen platform. Screenshots of the windows go to
// <build>/screenshots/.
#include "app/AboutForm.h"
#include "app/AppMgr.h"
#include "app/BRVMain.h"
#include "app/CoolTrayIcon.h"
#include "app/FMWFrame.h"
#include "search/forms/FindFilesForm.h"
#include "app/FormHeapMonitor.h"
#include "diff/forms/TextDiffForm.h"
#include "app/QtAppHost.h"
#include "search/FindFiles.h"
#include "support/TestSupport.h"
#include "ui/QNHints.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Kept only for the call made during static initialisation; nothing reads the pointer.
[[maybe_unused]] auto* const QtEnv = qntest::AddQtEnvironment("test_app_forms");

class TTestAppMgr : public TAppMgr {
protected:
    // No-op overrides, so the manager's uninstall steps do nothing in these tests.
    void DoUninstallApp() override {}
    void DoUninstallFinalize() override {}
};

// Records the addresses the program hands to the desktop instead of opening them.
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> Urls;
    // Q_INVOKABLE because QDesktopServices calls the handler by the name "Open" through the
    // meta-object system; Q_OBJECT here needs the moc include at the end of the file.
    Q_INVOKABLE void Open(const QUrl& url) { Urls.push_back(url.toString().toStdString()); }
};

// A tool window of the suite: the hint handler writes to its status line.
class TTestToolWindow : public QWidget, public IToolWindow, public IStatusControl {
public:
    // The last text the hint handler wrote to the status line.
    std::string Status;
    IStatusControl* StatusControl() override { return this; }
    ILogMemo* LogMemo() override { return nullptr; }
    void SetStatusText(const std::string& text) override { Status = text; }
};

using qntest::SaveScreenshot;

class AppForms : public ::testing::Test {
protected:
    void SetUp() override {
        // Every http, https and mailto address goes to Recorder, so no test opens a real browser
        // or mail program.
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(scheme, &Recorder, "Open");
    }
    // Windows and the hook go before the manager, the reverse of how StartManager and Make* create
    // them.
    void TearDown() override {
        for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
        About.reset();
        Suite.reset();
        Brevanta.reset();
        Hints.reset();
        // Queued work of the windows (a quit request among it) ends with the test.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        Mgr.reset();
    }

    // The command line is handed to the manager; looping tests call this again after resetting the
    // previous manager.
    void StartManager(const std::vector<std::string>& argv = {"/opt/quennick/brevanta"}) {
        Mgr = TAppMgr::Create<TTestAppMgr>(argv, &Host);
        Hints = std::make_unique<TQNHintHook>();
        // The hook asks the host each time, so Host.SetShowHints switches tooltips during a test.
        Hints->OnShowHints = [this] { return Host.ShowHints(); };
    }
    TFormBrvV1& MakeBrevanta() {
        // A manager is started only when the test has not started one with its own command line.
        if (!Mgr) StartManager();
        Brevanta = std::make_unique<TFormBrvV1>();
        return *Brevanta;
    }
    TFormFrame& MakeSuite() {
        if (!Mgr) StartManager({"/opt/quennick/quennick-suite"});
        Suite = std::make_unique<TFormFrame>();
        return *Suite;
    }
    TAboutForm& MakeAbout() {
        About = std::make_unique<TAboutForm>("Brevanta", BrevantaVersion);
        return *About;
    }
    // Runs the event loop with Action queued; the loop's exit code, or 99 when the
    // program did not end within a generous bound.
    static int RunLoop(const std::function<void()>& action) {
        // If the action never ends the loop, the watchdog ends it with 99 after 30 seconds so the
        // test fails instead of hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(30000);
        // Queued with a zero delay, so the action runs only once exec has started the loop; exec
        // returns the code passed to exit.
        QTimer::singleShot(0, qApp, action);
        return QApplication::exec();
    }
    static void Activate(QWidget& w) {
        w.show();
        w.activateWindow();
        // A failed ASSERT returns only from Activate, so callers see the failure but keep running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    TQtAppHost Host;
    std::unique_ptr<TTestAppMgr> Mgr;
    std::unique_ptr<TQNHintHook> Hints;
    std::unique_ptr<TFormBrvV1> Brevanta;
    std::unique_ptr<TFormFrame> Suite;
    std::unique_ptr<TAboutForm> About;
    TUrlRecorder Recorder;
};

// The entries a menu shows.
std::vector<std::string> Captions(QMenu* menu) {
    std::vector<std::string> r;
    // Separators and hidden entries are skipped, so a hidden submenu is absent from the list.
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isVisible()) r.push_back(a->text().toStdString());
    return r;
}

TEST_F(AppForms, BrevantaWindowIsAStayOnTopWindowWithoutWindowMenu) {
    TFormBrvV1& form = MakeBrevanta();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Brevanta");
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form.IsMDIParent());
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(form.size(), QSize(926, 506));
    QPoint screenCentre = form.screen()->availableGeometry().center();
    // The centre may differ by a few pixels from rounding of the frame and screen geometry.
    EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 4);
    // The Window menu is hidden because this window holds no child windows.
    EXPECT_FALSE(form.WindowMain->menuAction()->isVisible());
    EXPECT_TRUE(form.File1->menuAction()->isVisible());
    EXPECT_TRUE(form.Help1->menuAction()->isVisible());
    EXPECT_EQ(form.CoolTrayIconMain->Hint(), "Brevanta");
    EXPECT_FALSE(form.CoolTrayIconMain->Icon().isNull());
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_EQ(Captions(form.PopupMenuCoolTray1), (std::vector<std::string>{"Open", "Exit"}));
    SaveScreenshot(&form, "brevanta");
}

TEST_F(AppForms, SuiteFrameHasTheMenusAndHoldsChildWindows) {
    TFormFrame& frame = MakeSuite();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(frame.windowTitle(), "Quennick Suite");
    EXPECT_TRUE(frame.IsMDIParent());
    EXPECT_TRUE(frame.windowState() & Qt::WindowMaximized);
    struct {
        QMenu* Menu;
        const char* Title;
        std::vector<std::string> Items;
    } menus[] = {
        {frame.File1, "File", {"Exit"}},
        {frame.WindowMain, "Window", {"Tile", "Cascade", "Arrange Icons", "New Seekmoor", "FMW"}},
        {frame.Help1, "Help", {"Item Help", "About"}},
    };
    for (const auto& m : menus) {
        EXPECT_EQ(m.Menu->title().toStdString(), m.Title);
        EXPECT_EQ(Captions(m.Menu), m.Items) << m.Title;
    }
    EXPECT_EQ(frame.NewSeekmoor1->shortcut(), QKeySequence("Ctrl+Alt+F"));
    EXPECT_EQ(frame.ItemHelp1->shortcut(), QKeySequence(Qt::Key_F1));
    // The search window opens here; the sync window is not there yet.
    EXPECT_TRUE(frame.NewSeekmoor1->isEnabled());
    EXPECT_FALSE(frame.FMW1->isEnabled());

    // Two child windows: the window list names them, Tile puts them side by side.
    QMdiArea* area = frame.MdiArea();
    std::vector<QMdiSubWindow*> subs;
    for (const char* title : {"Search one", "Sync two"}) {
        auto* w = new QLabel(title);
        w->setWindowTitle(title);
        subs.push_back(area->addSubWindow(w));
        subs.back()->show();
    }
    area->setActiveSubWindow(subs[0]);
    // The window list is built when the menu is about to show, so emitting the signal adds one
    // entry per child after the five fixed items.
    emit frame.WindowMain->aboutToShow();
    std::vector<std::string> items = Captions(frame.WindowMain);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[5], "&1 Search one");
    EXPECT_EQ(items[6], "&2 Sync two");
    // The last entry names the second child; triggering it activates that child.
    frame.WindowMain->actions().back()->trigger();
    EXPECT_EQ(area->activeSubWindow(), subs[1]);

    frame.Tile1->trigger();
    const QRect client = area->viewport()->rect();
    // Tile puts two children side by side, each half the viewport wide and full height.
    EXPECT_EQ(subs[0]->geometry(), QRect(0, 0, client.width() / 2, client.height()));
    EXPECT_EQ(subs[1]->geometry().left(), client.width() / 2);
    EXPECT_EQ(subs[1]->geometry().right(), client.right());
    EXPECT_EQ(subs[1]->height(), client.height());
    SaveScreenshot(&frame, "suite-frame");

    frame.Cascade1->trigger();
    EXPECT_NE(subs[0]->pos(), subs[1]->pos());
    subs[0]->showMinimized();
    subs[1]->showMinimized();
    // Minimised children line up along the bottom, left to right with no gap.
    frame.ArrangeIcons1->trigger();
    EXPECT_EQ(subs[0]->geometry().bottom(), client.bottom());
    EXPECT_EQ(subs[1]->geometry().bottom(), client.bottom());
    EXPECT_EQ(subs[0]->geometry().left(), 0);
    EXPECT_EQ(subs[1]->geometry().left(), subs[0]->geometry().right() + 1);

    // New Seekmoor: a search window, maximised; F1 there opens its own help page.
    frame.NewSeekmoor1->trigger();
    ASSERT_NE(area->activeSubWindow(), nullptr);
    auto* search = qobject_cast<TFormFindFiles*>(area->activeSubWindow()->widget());
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(area->activeSubWindow()->isMaximized());
    std::vector<std::string> opened;
    // Records the address and returns true, so the window treats it as opened.
    search->OnOpenUrl = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    frame.ItemHelp1->trigger();
    ASSERT_EQ(opened.size(), 1u);
    // ends_with needs C++20.
    EXPECT_TRUE(opened[0].ends_with("/seekmoor.md")) << opened[0];
    search->close();
}

TEST_F(AppForms, AfterStartupRunsOnceTheLoopRunsAndOpensTheToolAsked) {
    struct {
        std::vector<std::string> Argv;
        bool Brevanta;
        int Seekmoor, FMW;
    } cases[] = {
        {{"/usr/bin/quennick-suite", "/Seekmoor"}, false, 1, 0},
        {{"/usr/bin/FileSync", "-SEEKMOOR"}, false, 1, 0},
        {{"/usr/bin/FileSync"}, false, 0, 1},
        {{"/usr/bin/myFMWtool", "/debugx"}, false, 0, 1},
        {{"/usr/bin/filesync"}, false, 0, 0},
        {{"/usr/bin/quennick-suite", "Seekmoor"}, false, 0, 0},
        // Brevanta's window holds no child windows: both requests are ignored.
        {{"/usr/bin/brevanta", "/Seekmoor"}, true, 0, 0},
        {{"/usr/bin/FileSync"}, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Argv.back() + (c.Brevanta ? " (Brevanta)" : " (suite)"));
        StartManager(c.Argv);
        // Hints are turned off before the window exists, so the final check shows whether the
        // window turned them on.
        Host.SetShowHints(false);
        // The cast compiles because the single-tool window derives from TFormFrame.
        TFormFrame& frame = c.Brevanta ? static_cast<TFormFrame&>(MakeBrevanta()) : MakeSuite();
        int seekmoor = 0, fmw = 0;
        // Stand-ins for the tool windows.
        frame.NewSeekmoor1->setEnabled(true);
        frame.FMW1->setEnabled(true);
        QObject::connect(frame.NewSeekmoor1, &QAction::triggered, [&] { ++seekmoor; });
        QObject::connect(frame.FMW1, &QAction::triggered, [&] { ++fmw; });
        // Startup runs after construction, once the event loop runs; qWaitFor spins the loop until
        // it has.
        EXPECT_FALSE(frame.StartupDone());
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.StartupDone(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(seekmoor, c.Seekmoor);
        EXPECT_EQ(fmw, c.FMW);
        // Brevanta turns the hints on when it has started.
        EXPECT_EQ(Host.ShowHints(), c.Brevanta);
        // Everything is reset so the next case starts with a fresh manager and window.
        Suite.reset();
        Brevanta.reset();
        Hints.reset();
        Mgr.reset();
    }
}

TEST_F(AppForms, TheTextDiffSwitchOrNameComparesTheTwoFilesGiven) {
    qntest::TTempDir dir("suitediff");
    // The files differ in one line, "two" against "three", so exactly one change is expected.
    qntest::WriteFile(dir / "a.txt", "one\ntwo\n");
    qntest::WriteFile(dir / "b.txt", "one\nthree\n");
    // A switch before the file names, and a program name with the file names alone, both start the
    // diff.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/quennick-suite", "/TextDiff", dir / "a.txt", dir / "b.txt"},
          std::vector<std::string>{"/usr/bin/textdiff", dir / "a.txt", dir / "b.txt"}}) {
        SCOPED_TRACE(argv[0]);
        StartManager(argv);
        TFormFrame& frame = MakeSuite();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.StartupDone(); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(frame.MdiArea()->subWindowList().size(), 1);
        auto* diff = qobject_cast<TTextDiffMainForm*>(frame.MdiArea()->subWindowList().first()->widget());
        ASSERT_NE(diff, nullptr);
        EXPECT_TRUE(diff->Compared());
        EXPECT_EQ(diff->ChangeCount(), 1);
        Suite.reset();
        Mgr.reset();
    }
}

TEST_F(AppForms, CloseHidesToTheTrayAndOpenOrAClickBringsItBack) {
    TFormBrvV1& form = MakeBrevanta();
    TCoolTrayIcon* tray = form.CoolTrayIconMain;
    tray->SetTrayAvailable(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // close() returns false because the close is refused; the window goes to the tray and the
    // program keeps running.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(tray->Hidden());
    EXPECT_FALSE(Mgr->FClosing);

    form.Open1->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(tray->Hidden());

    // A left click on the icon toggles the window.
    tray->Activate(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(tray->Hidden());
    tray->Activate(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(tray->Hidden());
    // The right button only opens the menu.
    tray->Activate(QSystemTrayIcon::Context);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Mgr->FClosing);
}

TEST_F(AppForms, ExitEndsTheProgramVisibleOrHidden) {
    struct {
        const char* Name;
        bool HideFirst;
        bool TrayMenu;
    } cases[] = {
        {"File menu, window visible", false, false},
        {"File menu, window hidden", true, false},
        {"tray menu, window hidden", true, true},
        {"tray menu, window visible", false, true},
    };
    // Covers both exit actions with the window shown and hidden; an exit code of 0 means the loop
    // ended normally.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartManager();
        TFormBrvV1& form = MakeBrevanta();
        form.CoolTrayIconMain->SetTrayAvailable(true);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // With a tray available, close only hides the window.
        if (c.HideFirst) form.close();
        ASSERT_EQ(form.isVisible(), !c.HideFirst);
        QAction* exit = c.TrayMenu ? form.Exit2 : form.Exit1;
        EXPECT_EQ(RunLoop([exit] { exit->trigger(); }), 0);
        EXPECT_TRUE(Mgr->FClosing);
        Brevanta.reset();
        Hints.reset();
        Mgr.reset();
    }
}

TEST_F(AppForms, WithoutTrayClosingTheWindowEndsTheProgram) {
    TFormBrvV1& form = MakeBrevanta();
    // The offscreen platform has no tray, like a plain X server.
    ASSERT_FALSE(form.CoolTrayIconMain->TrayAvailable());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(RunLoop([&form] { form.close(); }), 0);
    EXPECT_TRUE(Mgr->FClosing);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(AppForms, EndOfTheDesktopSessionIsNotRefused) {
    TFormBrvV1& form = MakeBrevanta();
    form.CoolTrayIconMain->SetTrayAvailable(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The session manager's "die" reaches the program as a quit request.
    EXPECT_EQ(RunLoop([] {
                  // Sent straight to the application object, as a quit request from the session
                  // arrives.
                  QEvent quit(QEvent::Quit);
                  QCoreApplication::sendEvent(qApp, &quit);
              }),
              0);
    // The quit ends the loop with 0 and the window is hidden.
    EXPECT_FALSE(form.isVisible());
}

TEST_F(AppForms, ItemHelpOpensTheHelpAddressOfTheHintUnderTheMouse) {
    TFormBrvV1& form = MakeBrevanta();
    // Three children of the panel: one with a help address, one with a plain hint, one with none.
    auto* withHelp = new QLabel("help", form.RouterPanel());
    auto* plain = new QLabel("plain", form.RouterPanel());
    auto* bare = new QLabel("bare", form.RouterPanel());
    SetHint(withHelp, "https://quennick.example/help/routes|Drop here.");
    SetHint(plain, "Level|The level of the device.");
    Activate(form);
    auto enter = [](QWidget* w) {
        // Sending the Enter event directly reaches the hook's filter without moving a real mouse.
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(w, &e);
    };
    struct {
        QWidget* Control;
        std::vector<std::string> Opened;
    } cases[] = {
        {plain, {}},
        {withHelp, {"https://quennick.example/help/routes"}},
        {bare, {}},  // no hint at all: the help address is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Control->objectName().toStdString() + " " + HintOf(c.Control));
        Recorder.Urls.clear();
        enter(c.Control);
        QTest::keyClick(&form, Qt::Key_F1);
        QCoreApplication::processEvents();
        EXPECT_EQ(Recorder.Urls, c.Opened);
    }
    EXPECT_TRUE(Mgr->FHelpURL.empty());
    EXPECT_FALSE(form.isHidden());

    // Brevanta's own hints lead to its help page shipped with it; where nothing can show
    // a page, the status line says where it is.
    EXPECT_EQ(HintOf(form.PaintBox1).rfind("file://", 0), 0u) << HintOf(form.PaintBox1);
    // Unsetting the handlers, "file" included, makes the desktop fail to open the page, so the
    // status line reports its path.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    enter(form.PaintBox1);
    QTest::keyClick(&form, Qt::Key_F1);
    QCoreApplication::processEvents();
    const std::string status = form.statusBar()->currentMessage().toStdString();
    EXPECT_NE(status.find("No web browser could be started to show the help; the page is /"), std::string::npos)
        << status;
    EXPECT_NE(status.find("brevanta.md"), std::string::npos) << status;
}

TEST_F(AppForms, HintsReachTheActiveToolWindowAndBreakLines) {
    TFormFrame& frame = MakeSuite();
    auto* tool = new TTestToolWindow;
    auto* panel = new QWidget(tool);
    auto* child = new QLabel("child", panel);
    auto* other = new QLabel("other", tool);
    // The panel carries a help address; the child below it has no hint, so it uses the panel's.
    SetHint(panel, "https://quennick.example/help/sync|Drop here.");
    // Both line-break markers appear, to be turned into CR LF by NormalizeHints.
    SetHint(other, "Folders|Source folders#13#10and targets||one per line");
    frame.MdiArea()->setActiveSubWindow(frame.MdiArea()->addSubWindow(tool));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    NormalizeHints(tool);
    EXPECT_EQ(HintOf(other), "Folders|Source folders\r\nand targets\r\none per line");
    // The tooltip is the short part only.
    EXPECT_EQ(other->toolTip(), "Folders");
    // A help address is not shown as the tooltip.
    EXPECT_EQ(panel->toolTip(), "Drop here.");

    auto send = [](QWidget* w, QEvent::Type type) {
        if (type == QEvent::Enter) {
            QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
            QCoreApplication::sendEvent(w, &e);
        } else {
            QEvent e(type);
            QCoreApplication::sendEvent(w, &e);
        }
    };
    // The child has no hint of its own: the panel's is in effect.
    send(child, QEvent::Enter);
    // The status text is the long part plus a note that F1 opens help, and the manager keeps the
    // address for F1.
    EXPECT_EQ(tool->Status, "Drop here.  F1 for video help.");
    EXPECT_EQ(Mgr->FHelpURL, "https://quennick.example/help/sync");
    // Leaving the child puts the panel's hint back, the same as current, so nothing changes.
    send(child, QEvent::Leave);
    send(other, QEvent::Enter);
    // Each CR LF shows as two spaces on the status line, and a hint without an address clears the
    // stored one.
    EXPECT_EQ(tool->Status, "Source folders  and targets  one per line");
    EXPECT_TRUE(Mgr->FHelpURL.empty());

    // Tooltips follow the hints switch.
    for (bool on : {false, true}) {
        Host.SetShowHints(on);
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), other->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(other, &help);
        EXPECT_EQ(QToolTip::isVisible(), on) << on;
        QToolTip::hideText();
    }
}

TEST_F(AppForms, AboutBoxShowsTheProductAndCredits) {
    StartManager();
    TFormBrvV1& form = MakeBrevanta();
    TAboutForm& about = MakeAbout();
    form.SetAboutForm(&about);
    form.About1->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    // 179 is the short height; the credits make it 371.
    EXPECT_EQ(about.height(), 179);
    EXPECT_EQ(about.LabelVersion->text(), "Version 1.35");
    EXPECT_EQ(about.LabelProductName->text(), "Brevanta");
    EXPECT_FALSE(about.ImageLeft->pixmap().isNull());
    EXPECT_FALSE(about.ImageRight->pixmap().isNull());
    QPoint screenCentre = about.screen()->availableGeometry().center();
    EXPECT_LE((about.geometry().center() - screenCentre).manhattanLength(), 2);
    SaveScreenshot(&about, "about");

    QTest::mouseClick(about.ButtonCredits, Qt::LeftButton);
    EXPECT_EQ(about.height(), 371);
    EXPECT_TRUE(about.isVisible());
    SaveScreenshot(&about, "about-credits");

    // The maker's address: an e-mail and the web site; the box stays.
    QTest::mouseClick(about.LabelWeb, Qt::LeftButton);
    // The web label opens the mail address and then the web site, in that order.
    EXPECT_EQ(Recorder.Urls,
              (std::vector<std::string>{"mailto:info@quennick.example", "https://quennick.example/"}));
    EXPECT_TRUE(about.isVisible());

    // Hidden, not destroyed: the next "About" shows it short again.
    about.ButtonOK->click();
    EXPECT_FALSE(about.isVisible());
    form.About1->trigger();
    EXPECT_TRUE(about.isVisible());
    // Shown again at the short height, so hiding also undid the credits.
    EXPECT_EQ(about.height(), 179);
}

TEST_F(AppForms, AnyKeyOrAClickOnTheBoxClosesIt) {
    TAboutForm& about = MakeAbout();
    // Each case closes the box in another way; Space and Alt+C must close it without opening the
    // credits first.
    struct {
        const char* Name;
        std::function<void()> Do;
    } cases[] = {
        {"key A", [&] { QTest::keyClick(&about, Qt::Key_A); }},
        {"Escape", [&] { QTest::keyClick(&about, Qt::Key_Escape); }},
        {"Space on the focused Credits button",
         [&] {
             about.ButtonCredits->setFocus();
             QTest::keyClick(about.ButtonCredits, Qt::Key_Space);
         }},
        {"Alt+C", [&] { QTest::keyClick(about.ButtonOK, Qt::Key_C, Qt::AltModifier); }},
        {"left picture", [&] { QTest::mouseClick(about.ImageLeft, Qt::LeftButton); }},
        {"right picture", [&] { QTest::mouseClick(about.ImageRight, Qt::LeftButton); }},
        {"name", [&] { QTest::mouseClick(about.LabelProductName, Qt::LeftButton); }},
        {"version", [&] { QTest::mouseClick(about.LabelVersion, Qt::LeftButton); }},
        {"info panel", [&] { QTest::mouseClick(about.PanelInfo, Qt::LeftButton, {}, QPoint(3, 3)); }},
        {"top panel", [&] { QTest::mouseClick(about.PanelTop, Qt::LeftButton, {}, QPoint(2, 2)); }},
        {"OK", [&] { QTest::mouseClick(about.ButtonOK, Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Activate(about);
        ASSERT_TRUE(about.isVisible());
        c.Do();
        EXPECT_FALSE(about.isVisible());
        // Whatever closed it, the credits did not open first.
        EXPECT_EQ(about.height(), 179);
    }
}

TEST_F(AppForms, HeapMonitorKeepsLabelledSnapshotsOfEnginesInStep) {
    TFormFrame& suite = MakeSuite();
    EXPECT_EQ(Captions(suite.Help1), (std::vector<std::string>{"Item Help", "About"}));
    TFormHeapMonitor monitor;
    Host.SetHeapMonitor(&monitor);
    suite.SetHeapMonitor(&monitor);
    // Setting a monitor adds its entry between Item Help and About.
    EXPECT_EQ(Captions(suite.Help1), (std::vector<std::string>{"Item Help", "Heap Monitor", "About"}));
    suite.HeapMonitor1->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    EXPECT_TRUE(monitor.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(Host.HeapMonitorVisible());  // the memo logging waits meanwhile

    // Engines log through the contract, from any thread: a search of the engine, and a
    // snapshot of a worker taken on the window's thread.
    qntest::TTempDir dir("heaplog");
    qntest::WriteFile(dir / "a.txt", "a");
    TFindFiles engine;
    // The engine logs two snapshots of its own: one at the search's start and one when it is done.
    engine.FindFiles(dir / "*.txt", "", false, nullptr, "Results", "", "", nullptr, 0);
    // The worker is joined before waiting; its snapshot reaches the window through the event loop,
    // which WaitFor keeps running.
    std::thread([] { LogHeap("from a worker"); }).join();
    ASSERT_TRUE(qntest::WaitFor([&] {
        QCoreApplication::processEvents();
        return monitor.ListBoxMessages->count() == 3;
    }));
    EXPECT_EQ(monitor.ListBoxMessages->item(0)->text().toStdString(), "Search " + dir / "*.txt");
    EXPECT_EQ(monitor.ListBoxMessages->item(1)->text(), "Search done: 1 found");
    EXPECT_EQ(monitor.ListBoxMessages->item(2)->text(), "from a worker");
    ASSERT_EQ(monitor.ListBoxHeapParameters->count(), 3);
    // The newest snapshot becomes the current row.
    EXPECT_EQ(monitor.ListBoxHeapParameters->currentRow(), 2);
    const auto live = ParseHeapLine(monitor.ListBoxHeapParameters->item(2)->text().toStdString());
    ASSERT_TRUE(live);
    EXPECT_GT(live->TotalAddrSpace(), 0u);
    EXPECT_GT(live->TotalCommitted(), 0u);
    EXPECT_GT(live->TotalAllocated(), 0u);
    SaveScreenshot(&monitor, "heap-monitor");

    // Disabled: nothing is taken.
    monitor.ButtonLogEnabled->click();
    EXPECT_EQ(monitor.ButtonLogEnabled->text(), "Log Disabled");
    LogHeap("not taken");
    EXPECT_EQ(monitor.ListBoxMessages->count(), 3);
    monitor.ButtonLogEnabled->click();

    // The clipboard round trip, and a line clicked shows its snapshot again.
    monitor.ButtonLogToClipboard->click();
    monitor.ButtonClearLog->click();
    EXPECT_EQ(monitor.ListBoxHeapParameters->count(), 0);
    monitor.ButtonClipboardToLog->click();
    ASSERT_EQ(monitor.ListBoxMessages->count(), 3);
    ASSERT_EQ(monitor.ListBoxHeapParameters->count(), 3);
    EXPECT_EQ(monitor.ListBoxMessages->item(1)->text(), "Search done: 1 found");
    monitor.ListBoxHeapParameters->setCurrentRow(0);
    // Selecting a snapshot selects its message too and shows its values.
    EXPECT_EQ(monitor.ListBoxMessages->currentRow(), 0);
    EXPECT_EQ(monitor.LabelValues->text().toStdString(),
              FormatHeapValues(*ParseHeapLine(monitor.ListBoxHeapParameters->item(0)->text().toStdString())));

    // The timer: a period that is no number leaves it off; one second takes snapshots.
    monitor.Edit1->setText("five");
    monitor.ButtonTimer->click();
    EXPECT_FALSE(monitor.Timer1->isActive());
    EXPECT_FALSE(monitor.LabelError->text().isEmpty());
    monitor.Edit1->setText("1");
    monitor.ButtonTimer->click();
    EXPECT_EQ(monitor.ButtonTimer->text(), "Timer Is On");
    // With a one-second period at least one more snapshot arrives within the wait.
    EXPECT_TRUE(qntest::WaitFor([&] {
        QCoreApplication::processEvents();
        return monitor.ListBoxMessages->count() > 3;
    }));
    monitor.ButtonTimer->click();
    EXPECT_EQ(monitor.ButtonTimer->text(), "Timer Is Off");
    EXPECT_FALSE(monitor.Timer1->isActive());
}

TEST(HeapStatus, FiguresLinesKeepTheirColumns) {
    THeapSnapshot s;
    s.Figures = {0x1234, 0, 0xABCDEF012ull, 1, 2, 3, 4, 5, 6, 7, 0x123456789ABull};
    const std::string line = FormatHeapLine(s);
    // Each figure is right-aligned in nine hex columns: 0x1234 shows as five spaces and "1234", a
    // nine-digit figure fills its columns and touches the one before, and a longer one is cut to
    // nine F's.
    EXPECT_EQ(line, "     1234        0ABCDEF012        1        2        3        4        5        6        7FFFFFFFFF");
    const auto back = ParseHeapLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Figures[2], 0xABCDEF012ull);   // all nine digits, not eight
    EXPECT_EQ(back->Figures[10], 0xFFFFFFFFFull);  // too long for its columns: the most they hold
    EXPECT_FALSE(ParseHeapLine("not a figures line"));
    // The first line break follows nine columns and five eighteen-column fields: 9 + 90 = 99.
    EXPECT_EQ(FormatHeapValues(s).find('\n'), 9u + 5 * 18);
    // LF and CR LF both end a line; the test expects the first two lines as messages and the L
    // lines as figures lines.
    const auto [messages, lines] = HeapLogFromText("one\ntwo\r\nL1\nL2\n");
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"L1", "L2"}));
}

}  // namespace

#include "AppFormsTest.moc"
