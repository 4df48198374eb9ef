// The search window's clipboard on a real X server, read and written by another program
// (xclip): what Copy and Cut put is what a file manager reads, and what a file manager's
// cut puts is pasted here as a move.
#include "search/forms/FindFilesForm.h"
#include "search/forms/SearchWindowTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"
#include "ui/LogMemo.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableView>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// The X server comes up before the application that uses it.
class TXServer : public ::testing::Environment {
public:
    void SetUp() override {
        X = std::make_unique<qntest::TXvfb>();
        ::setenv("DISPLAY", X->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void TearDown() override { X.reset(); }
    std::unique_ptr<qntest::TXvfb> X;
};
auto* const XServer = static_cast<TXServer*>(::testing::AddGlobalTestEnvironment(new TXServer));
[[maybe_unused]] auto* const QtEnv = qntest::AddQtEnvironment("test_search_clipboard");

class TDesktopClipboard : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"seekmoor-x"};
    std::unique_ptr<TFormFindFiles> Form;

    void SetUp() override {
        ASSERT_FALSE(XServer->X->Display().empty()) << "Xvfb did not start";
        fs::create_directories(Dir / "sub");
        qntest::WriteFile(Dir / "a.txt", "alpha");
        qntest::WriteFile(Dir / "b.txt", "beta");
        Form = qntest::OpenSearchWindow(Dir.Path() + "/", "*", true);
        ASSERT_TRUE(Form->SearchNow());
        QApplication::clipboard()->clear();
        ASSERT_TRUE(Until([&] { return !Form->Paste1->isEnabled(); }));
    }
    void Select(const std::string& name) { qntest::SelectRows(*Form, {name}); }
    // Waits for a condition while the window keeps answering the X server.
    static bool Until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // What xclip reads from the clipboard as Target.
    std::string ReadClipboard(const std::string& target) {
        const std::string out = Dir / ("xclip-" + std::to_string(++FReads) + ".txt");
        qntest::TChildProcess p({"/usr/bin/xclip", "-selection", "clipboard", "-t", target, "-o"}, {}, Dir.Path(), out);
        EXPECT_TRUE(Until([&] { return !p.Running(); })) << "xclip -o " << target << " did not end";
        return qntest::ReadFile(out);
    }
    int FReads = 0;
};

TEST_F(TDesktopClipboard, CopyAndCutAreReadByAnotherProgramInEveryForm) {
    const std::string d = Dir.Path() + "/";
    Select(d + "a.txt");
    Form->Copy1->trigger();
    const std::string targets = ReadClipboard("TARGETS");
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "text/plain"})
        EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from:\n" << targets;
    EXPECT_EQ(ReadClipboard("text/uri-list"), "file://" + d + "a.txt\r\n");
    EXPECT_EQ(ReadClipboard("x-special/gnome-copied-files"), "copy\nfile://" + d + "a.txt");
    EXPECT_EQ(ReadClipboard("text/plain"), d + "a.txt\n");
    Form->Cut1->trigger();
    EXPECT_EQ(ReadClipboard("x-special/gnome-copied-files"), "cut\nfile://" + d + "a.txt");
    EXPECT_EQ(ReadClipboard("application/x-kde-cutselection"), "1");
}

TEST_F(TDesktopClipboard, AFileManagersCutIsPastedAsAMove) {
    const std::string d = Dir.Path() + "/";
    fs::create_directories(d + "folder/inner");
    qntest::WriteFile(d + "folder/inner/f.txt", "phi");
    // A file manager names the folder without a closing "/".
    qntest::WriteFile(Dir / "put.txt", "cut\nfile://" + d + "b.txt\nfile://" + d + "folder");
    qntest::TChildProcess xclip({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t",
                                 "x-special/gnome-copied-files", "-i", Dir / "put.txt"},
                                {}, Dir.Path(), Dir / "xclip-in.txt");
    // Paste follows the clipboard: on once another program puts files there.
    ASSERT_TRUE(Until([&] { return Form->Paste1->isEnabled(); })) << qntest::ReadFile(Dir / "xclip-in.txt");
    Select(d + "sub/");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "sub/b.txt"), "beta");
    EXPECT_FALSE(fs::exists(d + "b.txt"));
    EXPECT_EQ(qntest::ReadFile(d + "sub/folder/inner/f.txt"), "phi");
    EXPECT_FALSE(fs::exists(d + "folder"));
    EXPECT_FALSE(Form->Paste1->isEnabled());
    // The window took the clipboard back (a cut is pasted once): xclip has nothing to serve.
    EXPECT_TRUE(Until([&] { return !xclip.Running(); }));
}

}  // namespace
