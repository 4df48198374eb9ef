/*
 * Runs the history subcommand. It collects the options, makes sure at most one action is chosen
 * and that --to, --number, --touch and --dry-run come with their action. It then runs that action,
 * or a listing when none is given, through one TDiffMgr. The manager reports through a
 * TSimpleLocationOwner, whose memo messages are printed after the action, and asks its questions
 * through TTerminalHistoryPrompter. The exit code starts at 0 and becomes 1 on an exception, a
 * warning, a question answered without a terminal or an interruption.
 */
#include "cli/HistoryCommand.h"

#include "cli/Terminal.h"
#include "diff/DiffMgr.h"

#include "common/EngineContract.h"
#include "common/SysUtils.h"
#include "locations/BackupFileParts.h"
#include "locations/LocationOwner.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

const char Usage[] =
    "Usage: quennick history [OPTION]... FILE\n"
    "List every version of FILE kept beside it (as whole copies or difference files, in\n"
    "its folder or in its backup archive 'NAME Backup (x).EXT.zip'), oldest first, the\n"
    "file itself last; or work on that history.\n"
    "\n"
    "      --restore N      rebuild version N over FILE (FILE's content is kept as a new\n"
    "                       version first unless a version holds it already)\n"
    "      --to PATH        with --restore: write version N to PATH instead (never over\n"
    "                       an existing file)\n"
    "      --zip            move the versions kept in the folder into the backup archive\n"
    "      --unzip DEST     extract the versions in the backup archive into DEST\n"
    "      --diff           keep every version but the newest as a difference file\n"
    "      --undiff         rebuild every version kept as a difference file\n"
    "      --comment TEXT   set the comment of the versions: of version N with --number N,\n"
    "                       else of each version as you answer (on a terminal)\n"
    "      --number N       the version --comment is for\n"
    "      --rename NEWNAME give FILE's history to NEWNAME (a name in the same folder),\n"
    "                       merging it with NEWNAME's own history when there is one\n"
    "      --remove-duplicates\n"
    "                       drop versions equal to the one before them, and versions that\n"
    "                       cannot be rebuilt (asked on a terminal)\n"
    "\n"
    "Usage: quennick history --stranded FOLDER\n"
    "List the histories below FOLDER whose file is gone; on a terminal, offer to merge\n"
    "those of one name into one.\n"
    "\n"
    "Usage: quennick history --at 'YYYY-MM-DD hh:mm[:ss]' [--touch] [--dry-run] PATH...\n"
    "Put the files (and the files below the folders) with versions back as they were at\n"
    "that local time: a file changed since gets the newest version dated at or before it\n"
    "(its own content is kept as a new version first).\n"
    "      --touch          date the restored files now\n"
    "  -n, --dry-run        only say which files would be restored\n"
    "  -v, --verbose        say every step\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Exit status: 0 when done, 1 when something was left alone or failed, 2 on bad\n"
    "arguments.\n";

// Prints an argument error with the usage hint and gives exit code 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "quennick history: %s\nRun 'quennick history --help' for the usage.\n", message.c_str());
    return 2;
}

// Parses a whole decimal number from 1 to INT_MAX: '12' gives 12, while '', '0', '3x' and a value
// too large for long (errno ERANGE) give nullopt.
std::optional<int> Number(const std::string& v) {
    char* end = nullptr;
    errno = 0;
    const long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX) return std::nullopt;
    return static_cast<int>(n);
}

// Joins a relative path to the current folder without resolving '.' or '..'; if the current folder
// cannot be read, the path is returned as given.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Time 0 prints as '-'; other times print as local 'YYYY-MM-DD hh:mm:ss', the 19 characters the
// listing's date column holds.
std::string LocalTime(int64_t t) {
    if (t == 0) return "-";
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    ::localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Questions on the terminal; without one the answer that changes nothing.
class TTerminalHistoryPrompter : public IHistoryPrompter {
public:
    bool Unasked = false;  // a question was answered without a terminal
    THistoryAnswer Ask(THistoryQuestion question, const std::string& text, std::string&) override {
        std::string shown = text;
        // Line breaks written as CR LF are shown as plain newlines.
        for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
        // Both standard input, for the answer, and standard error, for the question, must be
        // terminals. Otherwise a broken-links question is cancelled, a diff-result question gets
        // yes and any other gets no, and Unasked later makes the exit code 1.
        if (!::isatty(0) || !::isatty(2)) {
            // Nobody to ask: the answer that changes nothing, said.
            const THistoryAnswer a = question == THistoryQuestion::BrokenLinks  ? THistoryAnswer::Cancel
                                     : question == THistoryQuestion::DiffResult ? THistoryAnswer::Yes
                                                                                : THistoryAnswer::No;
            const char* said = a == THistoryAnswer::Cancel ? "cancel" : a == THistoryAnswer::Yes ? "yes" : "no";
            std::fprintf(stderr, "quennick history: no terminal to ask, so \"%s\" to:\n%s\n", said, shown.c_str());
            Unasked = true;
            return a;
        }
        // Only the comment question offers 'all' and 'cancel', though every question takes them
        // from the answer's first letter.
        std::fprintf(stderr, "%s\n%s? ", shown.c_str(),
                     question == THistoryQuestion::Comment ? "[y]es, [n]o, [a]ll, [c]ancel" : "[y]es, [n]o");
        std::fflush(stderr);
        std::string line;
        // End of input cancels. An empty line means no, and only the first character counts, so
        // 'yes' is yes.
        if (!std::getline(std::cin, line)) return THistoryAnswer::Cancel;
        switch (line.empty() ? 'n' : line[0]) {
        case 'y': case 'Y': return THistoryAnswer::Yes;
        case 'a': case 'A': return THistoryAnswer::YesToAll;
        case 'c': case 'C': return THistoryAnswer::Cancel;
        default: return THistoryAnswer::No;
        }
    }
};

}  // namespace

int RunHistoryCommand(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    std::optional<int> restore, number;
    std::optional<std::string> to, unzip, comment;
    bool zip = false, diff = false, undiff = false, verbose = false, touch = false, dryRun = false;
    bool removeDuplicates = false;
    std::optional<std::string> renameTo, stranded;
    std::optional<int64_t> at;
    int actions = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns 1 with the value from 'NAME VALUE' (consuming the next argument) or from
        // 'NAME=VALUE'. It returns -1 when NAME is the last argument and 0 when the argument is
        // some other option.
        auto value = [&](const char* name, std::string& out) {
            const std::string n(name);
            if (a == n) {
                if (i + 1 >= args.size()) return -1;
                out = args[++i];
                return 1;
            }
            if (a.rfind(n + "=", 0) == 0) {
                out = a.substr(n.size() + 1);
                return 1;
            }
            return 0;
        };
        std::string v;
        int got;
        if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "--touch") {
            touch = true;
        } else if (a == "-n" || a == "--dry-run") {
            dryRun = true;
        } else if ((got = value("--at", v)) != 0) {
            struct tm tm {};
            // A time with seconds is tried first, then one without. tm is reset between the tries
            // because a failed strptime may have filled part of it. The whole value must match:
            // any trailing text fails both.
            const char* end = got < 0 ? nullptr : ::strptime(v.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            if (end == nullptr || *end != '\0') {
                tm = {};
                end = got < 0 ? nullptr : ::strptime(v.c_str(), "%Y-%m-%d %H:%M", &tm);
            }
            if (end == nullptr || *end != '\0')
                return Fail("option '--at' needs a local time as 'YYYY-MM-DD hh:mm' or 'YYYY-MM-DD hh:mm:ss'");
            // -1 lets mktime decide whether daylight saving time was in force at that local time.
            tm.tm_isdst = -1;
            at = static_cast<int64_t>(std::mktime(&tm));
            ++actions;
        } else if (a == "--remove-duplicates") {
            // Each action option adds to actions, so a repeated one counts twice. --number, --to,
            // --touch, --dry-run and --verbose only modify an action and add nothing.
            removeDuplicates = true, ++actions;
        } else if ((got = value("--rename", v)) != 0) {
            if (got < 0 || v.empty() || v.find('/') != std::string::npos)
                return Fail("option '--rename' needs a file name (without a folder)");
            renameTo = v, ++actions;
        } else if ((got = value("--stranded", v)) != 0) {
            if (got < 0 || v.empty()) return Fail("option '--stranded' needs a folder");
            stranded = Absolute(v), ++actions;
        } else if (a == "--zip") {
            zip = true, ++actions;
        } else if (a == "--diff") {
            diff = true, ++actions;
        } else if (a == "--undiff") {
            undiff = true, ++actions;
        } else if ((got = value("--restore", v)) != 0) {
            if (got < 0 || !(restore = Number(v))) return Fail("option '--restore' needs a version number (1 or more)");
            ++actions;
        } else if ((got = value("--number", v)) != 0) {
            if (got < 0 || !(number = Number(v))) return Fail("option '--number' needs a version number (1 or more)");
        } else if ((got = value("--to", v)) != 0) {
            if (got < 0 || v.empty()) return Fail("option '--to' needs a path");
            to = Absolute(v);
        } else if ((got = value("--unzip", v)) != 0) {
            if (got < 0 || v.empty()) return Fail("option '--unzip' needs a folder");
            unzip = Absolute(v), ++actions;
        } else if ((got = value("--comment", v)) != 0) {
            if (got < 0) return Fail("option '--comment' needs a text");
            if (v.find_first_of("\r\n") != std::string::npos) return Fail("a comment is one line");
            comment = v, ++actions;
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option '" + a + "'");
        } else {
            words.push_back(a);
        }
    }
    // These checks run after all the arguments are read, so the order of the options on the
    // command line does not matter.
    if (stranded && !words.empty()) return Fail("--stranded takes a folder and no FILE");
    if (words.empty() && !stranded) return Fail(at ? "PATH is needed" : "FILE is needed");
    // Only --at takes several paths; every other form takes one FILE.
    if (!at && words.size() > 1) return Fail("too many arguments: '" + words[1] + "'");
    if (actions > 1)
        return Fail("one of --at, --restore, --zip, --unzip, --diff, --undiff, --comment, --rename, "
                    "--remove-duplicates and --stranded at a time");
    if ((touch || dryRun) && !at) return Fail("--touch and --dry-run go with --at");
    if (to && !restore) return Fail("--to goes with --restore");
    if (number && !comment) return Fail("--number goes with --comment");
    // With --stranded there is no FILE, and file stays empty.
    const std::string file = words.empty() ? std::string() : Absolute(words[0]);

    TInterruptScope interrupt(true);
    TSimpleLocationOwner owner;
    TTerminalHistoryPrompter prompter;
    int code = 0, count = 0;
    try {
        TDiffMgr mgr(owner);
        mgr.SetPrompter(&prompter);
        if (stranded) {
            // All stranded histories of every group are printed first; MergeStranded then works on
            // the same groups, and its result is the merged count.
            const std::vector<std::vector<std::string>> groups = mgr.StrandedHistories(*stranded);
            for (const auto& group : groups)
                for (const std::string& f : group)
                    std::printf("%s (%zu version(s)); its file is gone\n", f.c_str(), mgr.Relatives(f).size());
            if (groups.empty()) std::printf("No stranded histories below %s.\n", stranded->c_str());
            count = mgr.MergeStranded(groups);
        } else if (renameTo) {
            count = mgr.RenameBackups(file, *renameTo, true);
        } else if (removeDuplicates) {
            count = mgr.RemoveDuplicates(file);
        } else if (at) {
            std::vector<std::string> paths;
            for (const std::string& w : words) paths.push_back(Absolute(w));
            count = mgr.CreateImage(mgr.FilesWithHistories(paths), touch, *at, dryRun);
            // Forced on so that each step of the restore, or of the dry run, is printed from the
            // owner's messages.
            verbose = true;
        } else if (actions == 0) {
            // No action was given, so the versions are listed; Counter 0 is the file itself, shown
            // as 'file'. With no entries the run ends with exit 1 before any owner message is
            // printed.
            const std::vector<THistoryEntry> history = mgr.History(file);
            if (history.empty()) {
                std::fprintf(stderr, "quennick history: %s: no such file and no versions of it\n", file.c_str());
                return 1;
            }
            std::printf("%7s  %-19s  %12s  %-15s  %s\n", "version", "date", "size", "kept", "comment");
            for (const THistoryEntry& e : history) {
                std::string kept = e.Counter == 0 ? "file" : e.InArchive ? "archive" : "folder";
                if (e.Diff) kept += ", .diff";
                std::printf("%7s  %-19s  %12lld  %-15s  %s\n",
                            e.Counter == 0 ? "file" : std::to_string(e.Counter).c_str(), LocalTime(e.UnixTime).c_str(),
                            static_cast<long long>(e.Size), kept.c_str(), e.Comment.c_str());
            }
        } else if (restore) {
            // Without --to an empty path is passed. The result becomes exit 0 or 1, and no count
            // is printed.
            code = mgr.RestoreVersion(file, *restore, to.value_or("")) ? 0 : 1;
        } else {
            // The versions are read once, before the action. --undiff, --unzip and --comment work
            // on this list, while --zip and --diff are given the file.
            const std::vector<std::string> relatives = mgr.Relatives(file);
            if (zip) count = mgr.ZipRelatives({file});
            if (diff) count = mgr.DiffRelatives({file});
            if (undiff) count = mgr.UndiffFiles(relatives);
            if (unzip) {
                std::vector<std::string> members;
                for (const std::string& r : relatives)
                    if (r.rfind("zip://", 0) == 0) members.push_back(r);
                count = mgr.UnzipBackups(members, *unzip, false);
            }
            if (comment) {
                std::vector<std::string> chosen;
                // Each version location is parsed for its counter. Without --number every version
                // is chosen; with --number 3, only the one whose Counter is 3.
                for (const std::string& r : relatives) {
                    TBackupFileParts p(&owner);
                    p.SetLocation(r);
                    if (!number || p.Counter == *number) chosen.push_back(r);
                }
                if (number && chosen.empty()) {
                    std::fprintf(stderr, "quennick history: %s has no version %d\n", file.c_str(), *number);
                    return 1;
                }
                count = mgr.SetComment(chosen, *comment, number.has_value());
            }
        }
    } catch (const std::exception& e) {
        // An exception stops the action but not the reporting below: the owner's messages and the
        // summary are still printed.
        std::fprintf(stderr, "quennick history: %s\n", e.what());
        code = 1;
    }
    // Only messages meant for the memo are shown. Warnings and worse go to standard error and make
    // the exit 1; the others go to standard output with --verbose.
    for (const TOwnerMessage& m : owner.Messages()) {
        if (!m.ToMemo) continue;
        if (m.Level >= llWarning) {
            std::fprintf(stderr, "quennick history: %s\n", m.Text.c_str());
            code = 1;
        } else if (verbose) {
            std::printf("%s\n", m.Text.c_str());
        }
    }
    if (prompter.Unasked) code = 1;
    // The summary says what count means for each action; --restore and a plain listing print none.
    if (renameTo || removeDuplicates)
        std::printf("%d version(s) in the history.\n", count);
    else if (stranded)
        std::printf("%d stranded histories merged.\n", count);
    else if (actions > 0 && !restore)
        std::printf(at ? (dryRun ? "%d file(s) would be restored.\n" : "%d file(s) restored.\n") : "%d file(s) done.\n",
                    count);
    // An interruption gives 1 after the summary, whatever the code was before.
    if (TInterruptScope::Interrupted()) {
        std::fprintf(stderr, "quennick history: stopped\n");
        return 1;
    }
    return code;
}
