// Members added to an archive in place: the archive stays one the zip tools read, a member
// of the same name is replaced, replaced bytes are reclaimed by a rewrite in time, and a
// writer killed at any step of an add leaves every member it held before readable.
#include "locations/QNZipMaster.h"
#include "locations/ZipAppend.h"
#include "ZipTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using loctest::Content;
using qntest::ReadFile;
using qntest::WriteFile;
using ziptest::Sh;

namespace {

class ZipAppendTest : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"qnzipappend"};
    TSimpleLocationOwner Owner{Dir.Path()};
    TQNZipMaster Zip{&Owner};
    std::string Archive() { return Dir / "h Backup (x).txt.zip"; }

    // An archive made by the zip tool with versions 1..N of 300 KB each.
    void MakeArchive(int n) {
        std::string names;
        for (int v = 1; v <= n; ++v) {
            WriteFile(Dir / Name(v), Version(v));
            names += " '" + Name(v) + "'";
        }
        ASSERT_EQ(Sh(Dir.Path(), "zip -q -m 'h Backup (x).txt.zip'" + names), 0);
    }
    static std::string Name(int v) { return "h Backup (" + std::to_string(v) + ").txt"; }
    static std::string Version(int v) { return Content(300000, v); }
    std::string Member(const std::string& name) {
        auto s = Zip.OpenMember(Archive(), name);
        if (!s) return "<missing>";
        std::string out(size_t(s->Size()), '\0');
        out.resize(s->ReadFull(out.data(), out.size()));
        return out;
    }
    bool Add(int v, const std::string& content) {
        TMemoryStream s(content);
        TFileInfoRec info;
        info.Time = DosDateTimeFromUnix(1700000000);
        return Zip.AddFromStream(Archive(), Name(v), s, info);
    }
};

TEST_F(ZipAppendTest, AddsInPlaceAndReplacesAndStaysReadable) {
    MakeArchive(3);
    const auto before = std::filesystem::file_size(Archive());
    struct stat st {};
    ASSERT_EQ(::stat(Archive().c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(Add(4, Version(4)));
    // Written in place, not rewritten under a new name.
    ASSERT_EQ(::stat(Archive().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    // The old members are where they were: the archive grew by about the new member.
    EXPECT_LT(std::filesystem::file_size(Archive()), before + 320000);
    for (int v = 1; v <= 4; ++v) EXPECT_TRUE(Member(Name(v)) == Version(v)) << v;
    EXPECT_EQ(Sh(Dir.Path(), "unzip -tq 'h Backup (x).txt.zip'"), 0);
    TFileInfoRec info;
    ASSERT_TRUE(Zip.MemberInfo(Archive(), Name(4), info));
    EXPECT_EQ(UnixFromDosDateTime(info.Time), 1700000000);

    // Replaced members: the newest content counts, and the bytes they leave behind are
    // reclaimed once they are a quarter of the archive.
    for (int round = 0; round < 12; ++round) ASSERT_TRUE(Add(2, Content(300000, 100 + round)));
    EXPECT_TRUE(Member(Name(2)) == Content(300000, 111));
    EXPECT_LT(std::filesystem::file_size(Archive()), 2 * before + 600000);
    EXPECT_EQ(Sh(Dir.Path(), "unzip -tq 'h Backup (x).txt.zip'"), 0);
    EXPECT_EQ(Sh(Dir.Path(), "unzip -l 'h Backup (x).txt.zip' | grep -c 'Backup (2)' | grep -qx 1"), 0);

    // Many files in one add, with the move option: the sources go once they read back.
    std::filesystem::create_directories(Dir / "more");
    TQNStringList files;
    for (int v = 5; v <= 7; ++v) {
        WriteFile(Dir / Name(v), Version(v));
        files.Add(Dir / Name(v));
    }
    EXPECT_EQ(Zip.AddFiles(Archive(), files, false).Count(), 3);
    for (int v = 1; v <= 7; ++v)
        if (v != 2) {
            EXPECT_TRUE(Member(Name(v)) == Version(v)) << v;
        }
    EXPECT_FALSE(std::filesystem::exists(Dir / Name(5)));
    EXPECT_EQ(Sh(Dir.Path(), "unzip -tq 'h Backup (x).txt.zip'"), 0);
}

// A writer killed at each step of an add: the next use of the archive puts it back, and
// every member it held before reads back byte for byte.
TEST_F(ZipAppendTest, AKilledAddLeavesEveryEarlierMemberReadable) {
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        std::filesystem::remove(Archive());
        MakeArchive(3);
        WriteFile(Dir / "new.txt", Content(3000000, 77));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int stopAt;
            stopAt = step;
            ZipAppendStepHook = [](int s) {
                if (s == stopAt) ::kill(::getpid(), SIGKILL);
            };
            TSimpleLocationOwner owner(Dir.Path());
            ZipAppendMembers(Archive(), {{Name(4), Dir / "new.txt", 1700000000, 0100644, 0x20}}, &owner);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(std::filesystem::exists(ZipAppendJournal(Archive())));
        Zip.Reset();
        for (int v = 1; v <= 3; ++v) EXPECT_TRUE(Member(Name(v)) == Version(v)) << v;
        EXPECT_FALSE(std::filesystem::exists(ZipAppendJournal(Archive())));
        EXPECT_EQ(Sh(Dir.Path(), "unzip -tq 'h Backup (x).txt.zip'"), 0);
        // And it takes the next add as usual.
        ASSERT_TRUE(Add(4, Version(4)));
        EXPECT_TRUE(Member(Name(4)) == Version(4));
    }
}

}  // namespace

namespace {

// A journal left by a killed add names its archive: when the archive was replaced by
// another file meanwhile, that file is left exactly as it is.
TEST_F(ZipAppendTest, AJournalIsNeverAppliedToAnotherFile) {
    MakeArchive(2);
    WriteFile(Dir / "new.txt", Content(500000, 9));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZipAppendStepHook = [](int s) {
            if (s == 3) ::kill(::getpid(), SIGKILL);
        };
        TSimpleLocationOwner owner(Dir.Path());
        ZipAppendMembers(Archive(), {{Name(3), Dir / "new.txt", 1700000000, 0100644, 0x20}}, &owner);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(std::filesystem::exists(ZipAppendJournal(Archive())));
    // Another archive takes the name.
    WriteFile(Dir / "other.txt", "another archive's member");
    ASSERT_EQ(Sh(Dir.Path(), "zip -q other.zip other.txt && mv other.zip 'h Backup (x).txt.zip'"), 0);
    const std::string before = ReadFile(Archive());
    Zip.Reset();
    EXPECT_EQ(Member("other.txt"), "another archive's member");
    EXPECT_EQ(ReadFile(Archive()), before);
    EXPECT_FALSE(std::filesystem::exists(ZipAppendJournal(Archive())));
}

}  // namespace
