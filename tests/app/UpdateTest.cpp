// The update check against a local HTTPS server (tests/support/https/httpsd.py) whose
// self-signed certificate the client is told to trust: the transfers (text and files, with
// and without a length, refused plain HTTP and untrusted certificates, a stop midway, one
// completion event each), and the "Program Update" window on Qt's offscreen platform
// (older, equal and newer versions, download, archives checked before anything is
// unpacked, nothing in the program's folder before "Restart").
#include "app/FormLatestDownload.h"
#include "app/HTTPGet.h"
#include "app/LatestDownload.h"
#include "locations/LocationOwner.h"
#include "support/HttpsServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <zip.h>

#include <deque>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The pointer is kept only so that the registration call runs during static initialization;
// nothing reads it, hence [[maybe_unused]].
[[maybe_unused]] auto* const QtEnv = qntest::AddQtEnvironment("test_app_update");

// The main thread of the transfer tests: posted work runs when the test pumps it.
class TQueue {
public:
    // The lock lets Post be called from any thread while RunQueued drains the same deque on the
    // test's thread.
    void Post(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(FMutex);
        FWork.push_back(std::move(fn));
    }
    // Runs posted work until Done holds (bounded); then what is still queued.
    bool RunUntil(const std::function<bool()>& done) {
        // Each poll first runs everything posted so far and only then asks Done, so Done sees the
        // effects of every callback queued before it; false after 60 seconds without Done.
        const bool ok = qntest::WaitFor([&] {
            RunQueued();
            return done();
        }, std::chrono::seconds(60));
        // A last drain after Done holds runs work posted meanwhile, so a second completion event
        // would still be counted by the caller's checks.
        RunQueued();
        return ok;
    }

private:
    // Takes one item at a time under the lock and returns only when the queue is empty, so work
    // posted while draining runs in the same call.
    void RunQueued() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FWork.empty()) return;
                fn = std::move(FWork.front());
                FWork.pop_front();
            }
            // Runs outside the lock: std::mutex is not recursive, so work that calls Post would
            // deadlock if run while holding it.
            fn();
        }
    }
    std::mutex FMutex;
    std::deque<std::function<void()>> FWork;
};

// A zip archive of Members (name, bytes) at Path.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    // ZIP_TRUNCATE empties an archive already at Path, so each call writes only the given members.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A fatal assertion here returns from MakeZip only, not from the calling test.
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : members) {
        // With freep 0 libzip neither copies nor frees the buffer and reads it at zip_close, so
        // the member strings must outlive the call, as the caller's vector does.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Counts completion callbacks by kind; Total lets a test require exactly one event per transfer.
struct TEvents {
    int Strings = 0, Files = 0, Errors = 0;
    std::string Text;
    int Total() const { return Strings + Files + Errors; }
};

// The callbacks hold Events by reference, so it must stay alive as long as Get can call them.
void Listen(THTTPGet& get, TEvents& events) {
    get.OnDoneString = [&](const std::string& text) {
        ++events.Strings;
        // Only the text of the latest string event is kept.
        events.Text = text;
    };
    get.OnDoneFile = [&](const std::string&, int64_t) { ++events.Files; };
    get.OnError = [&] { ++events.Errors; };
}

TEST(HTTPGet, TransfersOverVerifiedHttpsOnlyWithOneEventEach) {
    qntest::THttpsServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::TTempDir dir("httpget");
    // The reply has the version-reply form version:::archive URL:::message that ParseVersionReply
    // reads.
    qntest::WriteFile(server.Root() + "/reply.txt", "1.40:::https://x/u.zip:::A newer version");
    const std::string binary(200000, 'z');
    qntest::WriteFile(server.Root() + "/data.bin", binary);
    // The same server and port over plain HTTP, so only the scheme differs from the first case.
    const std::string http = "http://127.0.0.1:" + std::to_string(server.Port()) + "/files/reply.txt";
    struct TCase {
        const char* Name;
        std::string Url;
        bool ToFile, Binary, Trusted;
        // A piece of text that LastError must contain.
        const char* Error;  // nullptr: it works
    } cases[] = {
        {"text", server.HttpsUrl("/files/reply.txt"), false, false, true, nullptr},
        {"text without a length", server.HttpsUrl("/nolength/reply.txt"), false, false, true, nullptr},
        {"file with its length", server.HttpsUrl("/files/data.bin"), true, true, true, nullptr},
        {"file without a length, not binary", server.HttpsUrl("/nolength/data.bin"), true, false, true, nullptr},
        {"file without a length, binary", server.HttpsUrl("/nolength/data.bin"), true, true, true,
         "did not say how long"},
        {"plain HTTP", http, false, false, true, "only https://"},
        {"a certificate nobody vouches for", server.HttpsUrl("/files/reply.txt"), false, false, false,
         "certificate"},
        {"a missing file", server.HttpsUrl("/files/none.txt"), false, false, true, "404"},
        {"a redirect to plain HTTP", server.HttpsUrl("/redirect/reply.txt"), false, false, true, "http"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQueue queue;
        // Completion work goes into the queue, so events fire only while RunUntil drains it on
        // this thread.
        THTTPGet get([&](std::function<void()> fn) { queue.Post(std::move(fn)); });
        TEvents events;
        Listen(get, events);
        get.URL = c.Url;
        get.BinaryData = c.Binary;
        get.FileName = dir / "out.bin";
        if (c.Trusted) get.CAFile = server.CertFile();
        // Every case shares FileName, so a file left by an earlier case would otherwise satisfy
        // the checks that follow.
        fs::remove(get.FileName);
        // Starting succeeds even in the cases that fail: their errors arrive later as an event,
        // not as a false return.
        ASSERT_TRUE(c.ToFile ? get.GetFile() : get.GetString());
        EXPECT_FALSE(get.GetString());  // one transfer at a time
        // Waits for the first event; RunUntil's final drain then lets the next check catch a
        // duplicate.
        ASSERT_TRUE(queue.RunUntil([&] { return events.Total() > 0; }));
        EXPECT_EQ(events.Total(), 1);
        EXPECT_FALSE(get.Busy());
        if (c.Error) {
            EXPECT_EQ(events.Errors, 1);
            EXPECT_NE(get.LastError().find(c.Error), std::string::npos) << get.LastError();
            // A failed transfer leaves neither the target nor its .part file behind.
            EXPECT_FALSE(fs::exists(get.FileName));
            EXPECT_FALSE(fs::exists(get.FileName + ".part"));
        } else if (c.ToFile) {
            EXPECT_EQ(events.Files, 1) << get.LastError();
            EXPECT_EQ(qntest::ReadFile(get.FileName), binary);
        } else {
            EXPECT_EQ(events.Strings, 1) << get.LastError();
            EXPECT_EQ(events.Text, "1.40:::https://x/u.zip:::A newer version");
        }
    }
}

TEST(HTTPGet, AbortStopsATransferMidway) {
    qntest::THttpsServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::TTempDir dir("httpabort");
    // 200 << 10 is 204800 bytes; at the stated 20 seconds the slow route serves about 10240 bytes
    // a second.
    qntest::WriteFile(server.Root() + "/slow.bin", std::string(200 << 10, 's'));  // 20 s at its pace
    TQueue queue;
    THTTPGet get([&](std::function<void()> fn) { queue.Post(std::move(fn)); });
    TEvents events;
    Listen(get, events);
    get.URL = server.HttpsUrl("/slow/slow.bin");
    get.CAFile = server.CertFile();
    get.FileName = dir / "slow.bin";
    ASSERT_TRUE(get.GetFile());
    // Stopped once part of it has arrived.
    const std::string part = get.FileName + ".part";
    ASSERT_TRUE(queue.RunUntil([&] {
        std::error_code ec;
        return fs::file_size(part, ec) > 0 || events.Total() > 0;
    }));
    // No event yet, so the transfer is still running when Abort is called.
    EXPECT_EQ(events.Total(), 0);
    get.Abort();
    ASSERT_TRUE(queue.RunUntil([&] { return events.Total() > 0; }));
    // Abort ends in one error event whose text mentions "stopped", and it removes the partial
    // file.
    EXPECT_EQ(events.Errors, 1);
    EXPECT_NE(get.LastError().find("stopped"), std::string::npos) << get.LastError();
    EXPECT_FALSE(fs::exists(get.FileName));
    EXPECT_FALSE(fs::exists(get.FileName + ".part"));
}

TEST(LatestDownload, AnUpdateIsUnpackedWholeAndInstalledWholeOrNotAtAll) {
    qntest::TTempDir dir("update");
    TSimpleLocationOwner owner(dir.Path());
    // A file and a folder of the same name: one of them cannot be unpacked.
    MakeZip(dir / "clash.zip", {{"a", "file"}, {"a/b", "below"}});
    // ExtractUpdate returns an empty string on success and a message otherwise.
    EXPECT_NE(ExtractUpdate(owner, dir / "clash.zip", dir / "install/"), "");
    MakeZip(dir / "good.zip", {{"prog", "#!/bin/sh\n"}, {"lib/data.txt", "data"}});
    ASSERT_EQ(ExtractUpdate(owner, dir / "good.zip", dir / "install/"), "");

    // A folder of the program's that is a link elsewhere: nothing is installed at all.
    const std::string app = dir / "app", elsewhere = dir / "elsewhere";
    fs::create_directories(app);
    fs::create_directories(elsewhere);
    qntest::WriteFile(app + "/prog", "old");
    // The program's lib folder becomes a link to elsewhere, so installing lib/data.txt would write
    // outside the program's folder.
    fs::create_directory_symlink(elsewhere, app + "/lib");
    EXPECT_NE(InstallUpdate(dir / "install", app).find("symbolic link"), std::string::npos);
    // The refusal happens before any file is replaced: prog keeps its old text and no
    // prog.qnupdate is left beside it.
    EXPECT_EQ(qntest::ReadFile(app + "/prog"), "old");
    EXPECT_FALSE(fs::exists(elsewhere + "/data.txt"));
    EXPECT_FALSE(fs::exists(app + "/prog.qnupdate"));
    // fs::remove on a symbolic link removes the link only; elsewhere stays.
    fs::remove(app + "/lib");
    ASSERT_EQ(InstallUpdate(dir / "install", app), "");
    EXPECT_EQ(qntest::ReadFile(app + "/prog"), "#!/bin/sh\n");
    EXPECT_EQ(qntest::ReadFile(app + "/lib/data.txt"), "data");
}

TEST(LatestDownload, RepliesAndVersionsReadAsText) {
    // The trailing CR LF is dropped from the message.
    const TVersionReply r = ParseVersionReply("1.40:::https://example.org/u.zip:::Get it\r\n");
    EXPECT_EQ(r.Version, "1.40");
    EXPECT_EQ(r.ArchiveUrl, "https://example.org/u.zip");
    EXPECT_EQ(r.Message, "Get it");
    // A reply without ":::" yields no archive URL.
    EXPECT_EQ(ParseVersionReply("1.2").ArchiveUrl, "");
    struct {
        const char *Latest, *Current;
        bool Newer;
    } cases[] = {{"1.4", "1.35", true}, {"1.35", "1.35", false}, {"1.100", "1.35", false}, {"1.36", "1.35", true}};
    for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.Latest, c.Current), c.Newer) << c.Latest;
}

class TUpdateWindow : public ::testing::Test {
protected:
    qntest::THttpsServer Server;
    qntest::TTempDir Dir{"updatewin"};
    // Dir is declared before AppDir, so it is already constructed when AppDir is computed from it.
    std::string AppDir = Dir / "app";
    std::unique_ptr<TFormLatestDownload> Form;
    std::vector<std::string> Started;
    int Closed = 0;

    void SetUp() override {
        QN_REQUIRE_FTP_SERVER(Server);
        fs::create_directories(AppDir);
        qntest::WriteFile(AppDir + "/quennick-suite", "the running program");
        // 1.35 is the current version that every reply is compared against.
        Form = std::make_unique<TFormLatestDownload>("1.35");
        Form->CAFile = Server.CertFile();
        Form->DownloadDir = Dir / "download/";
        Form->InstallDir = Dir / "download/Install/";
        Form->AppDir = AppDir;
        Form->ExeName = "quennick-suite";
        // Records the program instead of launching it and reports success.
        Form->StartProgram = [this](const std::string& program, const std::vector<std::string>&) {
            Started.push_back(program);
            return true;
        };
        Form->OnCloseApplication = [this] { ++Closed; };
    }
    // Serves Reply and checks it; true when the check ended (the reply taken or failed).
    void Check(const std::string& reply) {
        // Each call rewrites version.txt, so one form can be checked again in a loop.
        qntest::WriteFile(Server.Root() + "/version.txt", reply);
        Form->UpdateURL = Server.HttpsUrl("/files/version.txt");
        Form->Start();
        Pump([&] { return !Form->HTTPGetString->Busy(); });
    }
    static void Pump(const std::function<bool()>& done) {
        // Processing Qt events lets the form's queued completions run; EXPECT rather than ASSERT
        // lets a timeout be recorded while the test goes on.
        EXPECT_TRUE(qntest::WaitFor([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
    }
    std::string Message() const { return Form->MemoMessage->toPlainText().toStdString(); }
};

TEST_F(TUpdateWindow, NoNewerVersionKeepsTheWindowHidden) {
    for (const char* version : {"1.35", "1.100"}) {  // equal; lower as text
        SCOPED_TRACE(version);
        Check(std::string(version) + ":::" + Server.HttpsUrl("/files/u.zip") + ":::Nothing new");
        EXPECT_FALSE(Form->isVisible());
        EXPECT_FALSE(Form->ButtonDownload->isEnabled());
        EXPECT_EQ(Message(), "Nothing new");
    }
    // No address set: no check, and the window says why.
    Form->UpdateURL.clear();
    // Without an address the message is set at once, so no pumping is needed.
    Form->Start();
    EXPECT_NE(Message().find("No update address is set"), std::string::npos);
    // A failed check stays hidden with its reason.
    Form->UpdateURL = "http://127.0.0.1:1/version.txt";
    Form->Start();
    Pump([&] { return !Form->HTTPGetString->Busy(); });
    EXPECT_FALSE(Form->isVisible());
    EXPECT_NE(Form->LastError().find("only https://"), std::string::npos) << Form->LastError();
}

TEST_F(TUpdateWindow, ANewerVersionIsDownloadedCheckedUnpackedAndInstalledOnRestart) {
    MakeZip(Server.Root() + "/u.zip", {{"quennick-suite", "#!/bin/sh\necho the new program\n"},
                                       {"docs/readme.txt", "new docs"}});
    Check("1.40:::" + Server.HttpsUrl("/files/u.zip") + ":::Version 1.40 is out");
    ASSERT_TRUE(Form->isVisible());
    EXPECT_EQ(Message(), "Version 1.40 is out");
    ASSERT_TRUE(Form->ButtonDownload->isEnabled());
    EXPECT_FALSE(Form->ButtonRestart->isEnabled());

    Form->ButtonDownload->click();
    // Stops on either outcome, so a failed download ends the wait instead of running to the
    // timeout.
    Pump([&] { return Form->ButtonRestart->isEnabled() || !Form->LastError().empty(); });
    ASSERT_TRUE(Form->ButtonRestart->isEnabled()) << Form->LastError();
    // The archive is unpacked into InstallDir, not into the program's folder.
    EXPECT_EQ(qntest::ReadFile(Dir / "download/Install/docs/readme.txt"), "new docs");
    // Nothing of the program's folder changed yet.
    EXPECT_EQ(qntest::ReadFile(AppDir + "/quennick-suite"), "the running program");
    EXPECT_FALSE(fs::exists(AppDir + "/docs"));

    // The install runs within the click: the files are checked right after it without pumping.
    Form->ButtonRestart->click();
    EXPECT_EQ(qntest::ReadFile(AppDir + "/quennick-suite"), "#!/bin/sh\necho the new program\n");
    EXPECT_EQ(qntest::ReadFile(AppDir + "/docs/readme.txt"), "new docs");
    // MakeZip sets no permissions on members, yet the installed program is expected to be
    // executable by its owner.
    EXPECT_TRUE((fs::status(AppDir + "/quennick-suite").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Restart launches exactly the installed program by its path in AppDir, then closes the
    // application once.
    EXPECT_EQ(Started, std::vector<std::string>{AppDir + "/quennick-suite"});
    EXPECT_EQ(Closed, 1);
}

TEST_F(TUpdateWindow, UnsafeArchivesAndAddressesAreRefusedBeforeAnythingIsUnpacked) {
    // Served as broken.zip, but its content is not a valid archive.
    qntest::WriteFile(Server.Root() + "/broken.zip", "PK\x03\x04 this is no archive");
    // Relative to download/Install/, the member ../evil.txt would land at download/evil.txt, which
    // the loop checks.
    MakeZip(Server.Root() + "/evil.zip", {{"ok.txt", "fine"}, {"../evil.txt", "outside"}});
    struct {
        const char* Name;
        std::string Archive;
        const char* Error;
    } cases[] = {
        {"a broken archive", Server.HttpsUrl("/files/broken.zip"), "no zip archive"},
        {"a member that leaves the folder", Server.HttpsUrl("/files/evil.zip"), "outside the update folder"},
        {"an archive over plain HTTP", "http://127.0.0.1:" + std::to_string(Server.Port()) + "/files/evil.zip",
         "only https://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Check("1.40:::" + c.Archive + ":::newer");
        ASSERT_TRUE(Form->ButtonDownload->isEnabled());
        Form->ButtonDownload->click();
        Pump([&] { return !Form->HTTPGetFile->Busy(); });
        EXPECT_FALSE(Form->ButtonRestart->isEnabled());
        EXPECT_NE(Form->LastError().find(c.Error), std::string::npos) << Form->LastError();
        // ok.txt comes before the bad member, yet it must not appear: the whole archive is checked
        // before anything is unpacked.
        EXPECT_FALSE(fs::exists(Dir / "download/Install/ok.txt"));
        EXPECT_FALSE(fs::exists(Dir / "download/evil.txt"));
    }
    // No refused case ever reaches Restart.
    EXPECT_TRUE(Started.empty());
}

}  // namespace
