// "quennick find" end to end: the real program on trees made by the tests, its exit
// codes and messages, and the same files as find(1) and grep(1) give.
#include "SearchTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using searchtest::Write;

// Code stays -1 when the program did not finish in time, so a timeout can never pass for a real
// exit code; Out and Err then stay empty.
struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// Runs Program with Args (optionally as another user), no input, its output in files;
// bounded wait.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = {}, uid_t asUser = 0) {
    // Output and error go to files in a temporary folder made for this run, and are read back only
    // after the program has ended.
    qntest::TTempDir outDir("qnrun");
    qntest::TChildOptions o;
    o.Cwd = cwd;
    o.OutputFile = outDir / "out";
    o.ErrorFile = outDir / "err";
    // No input is given, so a program that reads its input cannot wait on the test's own.
    o.NoInput = true;
    o.AsUser = asUser;
    // The program itself is argv[0], followed by Args as given.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    qntest::TChildProcess child(argv, o);
    TRun r;
    // On a timeout the failure is recorded but the run returns Code -1 and empty text, so the
    // caller's checks fail instead of the test hanging.
    std::optional<int> code = child.Wait(std::chrono::seconds(120));
    if (!code) {
        ADD_FAILURE() << program << " did not finish";
        return r;
    }
    r.Code = *code;
    r.Out = qntest::ReadFile(o.OutputFile);
    r.Err = qntest::ReadFile(o.ErrorFile);
    return r;
}

// Args is taken by value so that the subcommand "find" can be put in front of it; QN_QUENNICK
// names the program under test.
TRun Quennick(std::vector<std::string> args, const std::string& cwd = {}, uid_t asUser = 0) {
    args.insert(args.begin(), "find");
    return RunProgram(QN_QUENNICK, args, cwd, asUser);
}

// Output order and duplicate lines are dropped, because the tests compare which entries were
// found, not the order of the search; empty text gives an empty set.
std::set<std::string> LineSet(const std::string& text) {
    std::set<std::string> s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) s.insert(line);
    return s;
}

struct TCli : ::testing::Test {
    qntest::TTempDir Dir{"qncli"};
    std::string D = Dir.Path();
};

// Exit codes checked: 0 for a finished search, even one that finds nothing; 1 when a location
// could not be searched; 2 for a wrong command line.
TEST_F(TCli, ExitCodesAndMessages) {
    Write(D + "/a.txt", "a");
    struct TCase {
        std::vector<std::string> Args;
        int Code;
        std::string Says;  // in the output (exit 0) or the error output
    } cases[] = {
        {{"--help"}, 0, "Usage: quennick find [OPTION]... LOCATIONS MASKS"},
        {{}, 2, "LOCATIONS and MASKS are needed"},
        {{D}, 2, "LOCATIONS and MASKS are needed"},
        {{D, "*", "more"}, 2, "too many arguments: 'more'"},
        {{"--bogus", D, "*"}, 2, "unknown option '--bogus'"},
        {{"--name-regex"}, 2, "option '--name-regex' needs a pattern"},
        {{"--text", "(", D, "*"}, 2, "bad --text pattern '(': missing closing parenthesis"},
        {{"--name-regex=[a", D, "*"}, 2, "bad --name-regex pattern '[a'"},
        {{"--text", "", D, "*"}, 2, "the --text pattern is empty"},
        {{D, "a[b"}, 2, "Invalid mask: 'a[b'"},
        {{"news://x", "*"}, 2, "not a location that can be searched: 'news://x'"},
        // A folder that is not there is no empty result: it is said, and the search of
        // the others goes on, incomplete.
        {{D + "/missing", "*"}, 1, "cannot search '" + std::string(D) + "/missing': No such file or directory."},
        {{D + "/a.txt", "*"}, 1, "cannot search '" + std::string(D) + "/a.txt': it is not a folder."},
        {{D, "*.none"}, 0, ""},
        {{D, "a.txt"}, 0, "/a.txt\n"},
        // Library entries need the IDE's library access, which this system has not.
        {{"pb10://" + D + "/a.txt/", "*"}, 1, "library access is not available on this system."},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const auto& a : c.Args) shown += "'" + a + "' ";
        // Each failure in a case is shown with that case's quoted arguments.
        SCOPED_TRACE(shown);
        TRun r = Quennick(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        // Says is looked for in the output when the exit is 0, else in the error output; an empty
        // Says is found in any text.
        EXPECT_NE((c.Code == 0 ? r.Out : r.Err).find(c.Says), std::string::npos) << r.Out << r.Err;
        // A failing run prints no results, and a successful case that expects no text (the
        // "*.none" mask) must print nothing either.
        if (c.Code != 0 || std::string_view(c.Says).empty()) {
            EXPECT_EQ(r.Out, "");
        }
    }
    // Beside a folder that is not there, the others are still searched.
    TRun r = Quennick({D + "/missing||" + D, "a.txt"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_EQ(r.Out, D + "/a.txt\n");
}

// "NEEDLE" finds "needle" in hit.txt, so the text search ignores case; the unreadable link makes
// the exit 1 and is counted as one entry.
TEST_F(TCli, IncompleteSearchExitsWithOne) {
    Write(D + "/t/hit.txt", "a needle here");
    Write(D + "/t/miss.txt", "nothing");
    // The link points at a path that is never made, so it cannot be opened for reading.
    ASSERT_EQ(::symlink((D + "/t/gone").c_str(), (D + "/t/dangling").c_str()), 0);
    TRun r = Quennick({"--text", "NEEDLE", D + "/t", "*"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, D + "/t/hit.txt\n");
    EXPECT_NE(r.Err.find("quennick find: Cannot read \"" + D + "/t/dangling\" for the text search"),
              std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("the search was incomplete: 1 entry could not be read."), std::string::npos);
    // By name the dangling link is just an entry: complete.
    r = Quennick({D + "/t", "*"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(LineSet(r.Out).size(), 3u);
}

// zip is run from inside pack, so the archive's members are named in/x.txt and README, without the
// pack/ prefix.
TEST_F(TCli, ZipOptionSearchesInsideTheFoldersArchives) {
    Write(D + "/plain.txt", "a needle here");
    Write(D + "/pack/in/x.txt", "another needle");
    Write(D + "/pack/README", "no match");
    ASSERT_EQ(std::system(("cd '" + D + "/pack' && zip -qr ../a.zip in README").c_str()), 0);
    struct TCase {
        std::vector<std::string> Args;
        std::set<std::string> Expected;
    } cases[] = {
        {{"-r", "--text", "needle", D, "*.txt"}, {D + "/plain.txt", D + "/pack/in/x.txt"}},
        {{"-r", "-z", "--text", "needle", D, "*.txt"},
         {D + "/plain.txt", D + "/pack/in/x.txt", "zip://" + D + "/a.zip/in/x.txt"}},
        {{"--zip", D, "*.txt"}, {D + "/plain.txt", "zip://" + D + "/a.zip/in/x.txt"}},
        // The archive's folder member is listed once, not searched again.
        {{"-r", "--folders", "zip://" + D + "/a.zip/", "*"},
         {"zip://" + D + "/a.zip/in/", "zip://" + D + "/a.zip/in/x.txt", "zip://" + D + "/a.zip/README"}},
    };
    for (const auto& c : cases) {
        // The first two arguments are enough to tell the four cases apart.
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        TRun r = Quennick(c.Args);
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(LineSet(r.Out), c.Expected) << r.Out;
    }
}

// The location "i" is taken relative to the run's folder D, yet every output line carries the
// absolute path.
TEST_F(TCli, InformationStatisticsFoldersAndRelativeLocations) {
    Write(D + "/i/s/b.log", "12345");
    Write(D + "/i/a.txt", "123");
    // A fixed modification time, so that a.txt's info line is known before the run; rec is read
    // from the file itself.
    searchtest::SetMTime(D + "/i/a.txt", 1299215168);
    TRun r = Quennick({"--info", "--stats", "--recurse", "--folders", "i", "*"}, D);
    ASSERT_EQ(r.Code, 0) << r.Err;
    TFileInfoRec rec;
    ASSERT_TRUE(LocalInfoOf(D + "/i/a.txt", rec));
    std::istringstream in(r.Out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Four entry lines (i/, a.txt, s/, b.log) and then three statistics lines.
    ASSERT_EQ(lines.size(), 7u) << r.Out;
    // Only the text after the info and its space is compared; this relies on a folder's info text
    // being as long as a.txt's.
    EXPECT_EQ(lines[0].substr(FormatInfo(rec).size() + 1), D + "/i/");
    EXPECT_EQ(lines[1], FormatInfo(rec) + " " + D + "/i/a.txt");
    // D.size() + 5 is the length of D + "/i/s/", so only the tail of the line after its info is
    // checked.
    EXPECT_EQ(lines[2].substr(lines[2].size() - (D.size() + 5)), D + "/i/s/");
    // Likewise, 10 is the length of "/i/s/b.log".
    EXPECT_EQ(lines[3].substr(lines[3].size() - (D.size() + 10)), D + "/i/s/b.log");
    EXPECT_EQ(lines[4], "FolderCount=1");
    // 8 is the 5 bytes of b.log plus the 3 bytes of a.txt.
    EXPECT_EQ(lines[5], "FileSizeTotal=8");
    EXPECT_EQ(lines[6], "FileCount=2");
}

TEST_F(TCli, AFolderThatCannotBeReadMakesTheSearchIncomplete) {
    // The superuser reads every folder, so then the search runs as an ordinary user.
    const uid_t user = ::geteuid() == 0 ? 65534 : 0;
    Write(D + "/p/open/a.txt", "a");
    Write(D + "/p/shut/b.txt", "b");
    // D is opened to everyone so that the other user can reach p at all.
    ASSERT_EQ(::chmod(D.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((D + "/p/shut").c_str(), 0), 0);
    // The mode of shut is given back right after the run, before any of the checks.
    TRun r = Quennick({"-r", D + "/p", "*"}, {}, user);
    ::chmod((D + "/p/shut").c_str(), 0700);
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_EQ(r.Out, D + "/p/open/a.txt\n");
    EXPECT_NE(r.Err.find("Cannot list folder \"" + D + "/p/shut/\": Permission denied"),
              std::string::npos) << r.Err;
}

// A tree with the names that trip tools up.
void MakeVariedTree(const std::string& root) {
    // Fifteen names, one for each file index i; each file name is prefixed with its index, so
    // "2-Docs" and "3-docs" are files.
    const char* names[] = {"plain.txt", "UPPER.TXT", "Docs", "docs", "no_ext", ".hidden",
                           "with space.log", "f[1].txt", "star*name.txt", "q?.txt", "ünïcødé.txt",
                           "trailing blank ", "back\\slash.txt", "a.b.c.log", "x.TxT"};
    for (int d = 0; d < 6; ++d) {
        // Odd-numbered subfolders get their files one level down, in deeper.
        std::string dir = root + "/sub" + std::to_string(d) + (d % 2 ? "/deeper" : "");
        for (int i = 0; i < 15; ++i) {
            // A Needle body when (i + d) % 4 == 0: four files for d = 0, 2, 3 and 4, three for d =
            // 1 and 5, so 22 in all.
            std::string body = (i + d) % 4 == 0 ? "has a Needle inside\n" : "plain words\n";
            Write(dir + "/" + std::to_string(i) + "-" + names[i], body);
        }
        // A real folder named Docs beside the files, always directly under subN.
        Write(root + "/sub" + std::to_string(d) + "/Docs/inner.txt", "x");
    }
    // Three hundred files in one folder, for a wide listing.
    for (int i = 0; i < 300; ++i) Write(root + "/many/f" + std::to_string(i) + ".dat", "data");
    ::symlink((root + "/sub0").c_str(), (root + "/dirlink").c_str());
    ::symlink((root + "/many/f1.dat").c_str(), (root + "/filelink.txt").c_str());
    ::mkfifo((root + "/pipe.txt").c_str(), 0600);
}

// Every case leaves folders out of find(1)'s listing with "! -type d", because find lists folders
// as well.
TEST_F(TCli, SameFilesAsFindAndGrep) {
    const std::string root = D + "/tree";
    MakeVariedTree(root);
    struct TCase {
        std::vector<std::string> Ours;
        std::vector<std::string> Theirs;  // find(1) arguments after the root
    } cases[] = {
        {{"-r", root, "*"}, {"!", "-type", "d"}},
        {{"-r", root, "*.txt|*.LOG"}, {"!", "-type", "d", "(", "-iname", "*.txt", "-o", "-iname", "*.log", ")"}},
        {{"-r", root, "*docs"}, {"!", "-type", "d", "-iname", "*docs"}},
        {{"-r", "--name-regex", "sub[13]", root, "*"}, {"!", "-type", "d", "-path", "*sub[13]*"}},
        {{root, "*"}, {"-maxdepth", "1", "!", "-type", "d"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ours[c.Ours.size() - 1]);
        TRun ours = Quennick(c.Ours);
        ASSERT_EQ(ours.Code, 0) << ours.Err;
        std::vector<std::string> args{root};
        args.insert(args.end(), c.Theirs.begin(), c.Theirs.end());
        // -iname in the find arguments shows that the masks here match without regard to case.
        TRun theirs = RunProgram("/usr/bin/find", args);
        ASSERT_EQ(theirs.Code, 0) << theirs.Err;
        EXPECT_EQ(LineSet(ours.Out), LineSet(theirs.Out));
        EXPECT_GT(LineSet(ours.Out).size(), 0u);
    }
    // Folders: find prints them without the trailing "/".
    TRun ours = Quennick({"-r", "--folders", root, ""});
    TRun dirs = RunProgram("/usr/bin/find", {root, "-type", "d"});
    std::set<std::string> want;
    for (const std::string& l : LineSet(dirs.Out)) want.insert(l + "/");
    EXPECT_EQ(LineSet(ours.Out), want);
    // Text: grep reads the same regular files (not through links, no FIFOs).
    std::filesystem::remove(root + "/filelink.txt");
    ours = Quennick({"-r", "--text", "needle", root, "*"});
    // -r does not follow links, so dirlink is not entered; -l lists names, -i ignores case, and -D
    // skip leaves the FIFO pipe.txt unopened.
    TRun grep = RunProgram("/usr/bin/grep", {"-rliP", "-D", "skip", "needle", root});
    ASSERT_EQ(ours.Code, 0) << ours.Err;
    EXPECT_EQ(LineSet(ours.Out), LineSet(grep.Out));
    // The 22 Needle files made by MakeVariedTree; Docs/inner.txt and the files in many hold no
    // needle.
    EXPECT_EQ(LineSet(ours.Out).size(), 22u);
}

}  // namespace
