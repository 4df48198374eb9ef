/*
 * Runs the find subcommand: it parses the options and the two positional arguments, and checks the
 * patterns and masks before any folder is read. It then turns the locations into the '||'-joined
 * absolute form the TFindFiles engine takes, and runs one search that prints each entry as the
 * engine finds it. The engine, its log memo and the printer share one TTerminalStatus, which keeps
 * a progress line on standard error and is cleared before any other output. The engine is the
 * default location owner only for the run. The exit code weighs write errors, interruption,
 * missing folders and unreadable entries.
 */
#include "cli/FindCommand.h"
#include "cli/FtpLoginPrompt.h"
#include "cli/Terminal.h"

#include "search/FindFiles.h"

#include "common/EngineContract.h"
#include "common/Masks.h"
#include "common/QNRegExpr.h"
#include "common/SafeFile.h"
#include "locations/BackupFileParts.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed to standard output by -h and --help; the options and exit codes it names are the ones
// ParseArgs, BadPatterns and Outcome carry out.
const char Usage[] =
    "Usage: quennick find [OPTION]... LOCATIONS MASKS\n"
    "Find files by masks, a file-name pattern and a text pattern, and print one\n"
    "location per line. Folders are printed with a trailing '/'.\n"
    "\n"
    "LOCATIONS is one folder or several joined with '||' (for example '/etc||/opt').\n"
    "MASKS is one file-name mask or several joined with '|' ('*.txt|*.log'); with\n"
    "several folders, masks joined with '||' go to the folders in turn. Masks match\n"
    "ignoring case: '*' any run of characters, '?' one character, '[a-z]' and '[!a-z]'\n"
    "one character of (not of) the set; '*.*' is the same as '*'. An empty MASKS ('')\n"
    "lists the folders themselves.\n"
    "\n"
    "  -r, --recurse          search the sub-folders too (symbolic links are listed,\n"
    "                         never followed into folders)\n"
    "      --name-regex RE    only locations in which the pattern RE matches\n"
    "      --text RE          only files whose content matches the pattern RE\n"
    "      --folders          report folders too\n"
    "  -z, --zip              also search inside the zip archives of the first folder\n"
    "                         (members print as zip://ARCHIVE/MEMBER)\n"
    "      --info             print date, size and attributes before each location\n"
    "      --stats            print the statistics (folders, total size, files) at the end\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Patterns are Perl-style regular expressions matched ignoring case, with '.'\n"
    "matching line breaks too (the modifiers \"gsri-mx\"; write \"(?-i)\" for case). The\n"
    "text search reads only regular files; a match in a file above 4 MiB is found when it\n"
    "is at most 1 MiB long.\n"
    "\n"
    "Exit status: 0 when the search ran (with or without results), 1 when it was\n"
    "incomplete (something could not be read, or it was interrupted; the reasons go to\n"
    "standard error), 2 on a bad argument or pattern.\n";

// The status line: on a terminal the latest message on one line of standard error,
// redrawn at most ten times a second.
class TTerminalStatus : public IStatusControl {
public:
    // Enabled is fixed at construction; when it is false no text is drawn, but callers still call
    // Clear on every path.
    explicit TTerminalStatus(bool enabled) : FEnabled(enabled) {}
    bool Enabled() const { return FEnabled; }
    void SetStatusText(const std::string& text) override {
        if (FEnabled) FLine.Draw(text);
    }
    void Clear() { FLine.Clear(); }

private:
    bool FEnabled;
    TStatusLine FLine{std::chrono::milliseconds(100)};
};

// Every usage error goes through here, so each one prints the hint and gives exit code 2; callers
// that return std::nullopt drop this value and rely on code being 2 already.
int Fail(const std::string& message) {
    std::fprintf(stderr, "quennick find: %s\nRun 'quennick find --help' for the options.\n",
                 message.c_str());
    return 2;
}

struct TFindArgs {
    bool Recurse = false, Folders = false, Zip = false, Info = false, Stats = false;
    std::string NameRegex, TextRegex;
    // Set when the option was given, so an empty pattern given on purpose can be told from no
    // option at all; BadPatterns refuses the former.
    bool HaveName = false, HaveText = false;
    std::vector<std::string> Positional;  // LOCATIONS and MASKS
    // Maps the parsed switches to the engine's fs* bits; for example -r with --text gives
    // fsRecurse | fsTextMustMatch. --info and --stats have no bit: they only change the printing.
    uint8_t Flags() const {
        uint8_t flags = 0;
        if (Recurse) flags |= fsRecurse;
        if (Folders) flags |= fsFolders;
        if (Zip) flags |= fsZipArchives;
        if (HaveName) flags |= fsNameMustMatch;
        if (HaveText) flags |= fsTextMustMatch;
        return flags;
    }
};

// The arguments, or the exit code (0 after --help, 2 on a bad argument).
std::optional<TFindArgs> ParseArgs(const std::vector<std::string>& args, int& code) {
    TFindArgs r;
    bool optionsEnd = false;
    // Set to 2 first so each failure return below yields it; only --help changes it to 0.
    code = 2;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Empty arguments, a lone '-', anything not starting with '-' and everything after '--'
        // are positional; for example 'find -- -x *.c' takes '-x' as LOCATIONS.
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            r.Positional.push_back(a);
            continue;
        }
        // Reads an option's value from 'NAME=VALUE', or from the next argument as 'NAME VALUE'
        // (consuming it by advancing i); returns false when NAME is the last argument.
        auto value = [&](const char* name, std::string& out) -> bool {
            std::string prefix = std::string(name) + "=";
            if (a.compare(0, prefix.size(), prefix) == 0) {
                out = a.substr(prefix.size());
                return true;
            }
            if (a == name) {
                if (i + 1 >= args.size()) return false;
                out = args[++i];
                return true;
            }
            return false;
        };
        if (a == "--") {
            optionsEnd = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            code = 0;
            return std::nullopt;
        } else if (a == "-r" || a == "--recurse") {
            r.Recurse = true;
        } else if (a == "--folders") {
            r.Folders = true;
        } else if (a == "-z" || a == "--zip") {
            r.Zip = true;
        } else if (a == "--info") {
            r.Info = true;
        } else if (a == "--stats") {
            r.Stats = true;
        } else if (a.rfind("--name-regex", 0) == 0) {
            if (!value("--name-regex", r.NameRegex)) {
                Fail("option '--name-regex' needs a pattern");
                return std::nullopt;
            }
            r.HaveName = true;
        } else if (a.rfind("--text", 0) == 0) {
            if (!value("--text", r.TextRegex)) {
                Fail("option '--text' needs a pattern");
                return std::nullopt;
            }
            r.HaveText = true;
        } else {
            Fail("unknown option '" + a + "'");
            return std::nullopt;
        }
    }
    // Exactly LOCATIONS and MASKS are needed; when there are more, the third argument is named in
    // the message.
    if (r.Positional.size() != 2) {
        Fail(r.Positional.size() < 2 ? "LOCATIONS and MASKS are needed"
                                     : "too many arguments: '" + r.Positional[2] + "'");
        return std::nullopt;
    }
    return r;
}

// Why the patterns or masks cannot be used, or empty.
std::string BadPatterns(const TFindArgs& a) {
    // Explicitly empty patterns are refused first, because the compile loop below skips empty
    // ones.
    if (a.HaveName && a.NameRegex.empty()) return "the --name-regex pattern is empty";
    if (a.HaveText && a.TextRegex.empty()) return "the --text pattern is empty";
    for (auto [pattern, what] :
         {std::pair{&a.NameRegex, "--name-regex"}, std::pair{&a.TextRegex, "--text"}}) {
        if (pattern->empty()) continue;
        // Each pattern is compiled once with the modifiers the help names, so a bad pattern ends
        // the run with exit 2 before the engine reads any folder.
        try {
            TQNRegExpr(*pattern, "gsri-mx").Compile();
        } catch (const ERegExpr& e) {
            return std::string("bad ") + what + " pattern '" + *pattern + "': " + e.what();
        }
    }
    // Each mask of each '||' group is built as a TMask only to see whether it throws; the mask's
    // own message is returned as it is.
    for (const std::string& group : SplitAtRuns(a.Positional[1], true))
        for (const std::string& mask : SplitMasks(group)) {
            try {
                TMask m(mask);
            } catch (const EMaskException& e) {
                return e.what();
            }
        }
    return {};
}

// The locations as the engine takes them, relative folders taken from the current
// folder; empty (an error printed) when one cannot be searched. A local folder that is
// not there is said on standard error and left out (Missing counts them): the search of
// the others goes on, and is incomplete.
std::optional<std::string> ResolveLocations(TFindFiles& engine, const std::string& text, int& missing) {
    std::string cwd;
    // getcwd is retried with a doubled buffer, starting at 4096 bytes, for as long as the path
    // does not fit (ERANGE).
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr && errno == ERANGE) buf.resize(buf.size() * 2);
    cwd = buf.data();
    std::string locations;
    for (const std::string& loc : SplitAtRuns(text, false)) {
        std::string full = loc;
        // A relative local path is joined to the current folder: with cwd '/home/u', 'docs'
        // becomes '/home/u/docs'; with cwd '/' it becomes '/docs', without a doubled slash.
        // Locations with a scheme are kept as written.
        if (!full.empty() && full[0] != '/' && ExtractScheme(full).empty())
            full = (cwd == "/" ? std::string("/") : cwd + "/") + full;
        // CreateParts always gets the location with one trailing '/', whether or not the user
        // wrote it.
        std::unique_ptr<TURLParts> parts =
            CreateParts(&engine, !full.empty() && full.back() == '/' ? full : full + "/");
        // An empty piece, or one the parts object rejects, stops the whole run with exit 2, unlike
        // a missing folder below.
        if (loc.empty() || !parts->IsValid()) {
            Fail("not a location that can be searched: '" + loc + "'");
            return std::nullopt;
        }
        // Only local folders are checked with stat. A missing one, or a plain file, is reported,
        // counted in missing and skipped. So with '/etc||/nope' the search runs on '/etc' alone
        // and ends incomplete.
        if (ExtractScheme(full).empty()) {
            struct stat st {};
            std::string why;
            if (::stat(full.c_str(), &st) != 0)
                why = SysErrorMessage(errno);
            else if (!S_ISDIR(st.st_mode))
                why = "it is not a folder";
            if (!why.empty()) {
                std::fprintf(stderr, "quennick find: cannot search '%s': %s.\n", loc.c_str(), why.c_str());
                ++missing;
                continue;
            }
        }
        // The kept locations are joined again with '||'; if every one was skipped the result is
        // empty and RunFindCommand skips the search.
        if (!locations.empty()) locations += "||";
        locations += full;
    }
    return locations;
}

// Prints each entry as it is found (with its information when asked); only the
// statistics are kept. A status line on the same terminal is taken away first.
void PrintAsFound(TFindFiles& engine, const TFindArgs& a, TTerminalStatus& status) {
    engine.KeepResults = false;
    engine.OnFound = [info = a.Info, stats = a.Stats, &status](TFindEntry& e) {
        // The status line is cleared before each result so the result does not land in the middle
        // of it on a shared terminal.
        status.Clear();
        if (info || stats) {
            // The entry's information is read only when it is printed or counted. Only then can a
            // vanished entry be seen; it returns false and nothing is printed for it.
            const TFileInfoRec& rec = e.Info();
            if (e.Vanished()) return false;  // gone since its folder was read
            if (info) {
                std::fputs(FormatInfo(rec).c_str(), stdout);
                std::fputc(' ', stdout);
            }
        }
        const std::string& loc = e.Location();
        // Written with fwrite by length rather than through a format string, so the location goes
        // out whole.
        std::fwrite(loc.data(), 1, loc.size(), stdout);
        std::fputc('\n', stdout);
        return true;
    };
}

// The exit code of a search that ran to its end or was stopped.
int Outcome(bool interrupted, bool incomplete, int unreadable) {
    // A write error on standard output is checked first. It gives 2 even when the search was also
    // interrupted or incomplete.
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "quennick find: cannot write the results: %s\n", std::strerror(errno));
        return 2;
    }
    if (interrupted) {
        std::fprintf(stderr, "quennick find: interrupted; the results are incomplete.\n");
        return 1;
    }
    if (incomplete) {
        // For example, 1 prints '1 entry' and 3 prints '3 entries'.
        std::fprintf(stderr,
                     "quennick find: the search was incomplete: %d %s could not be read.\n",
                     unreadable, unreadable == 1 ? "entry" : "entries");
        return 1;
    }
    return 0;
}

}  // namespace

int RunFindCommand(const std::vector<std::string>& args) {
    int code = 0;
    const std::optional<TFindArgs> parsed = ParseArgs(args, code);
    if (!parsed) return code;
    const TFindArgs& a = *parsed;
    // Patterns and masks are checked before the terminal, the engine or any FTP login is set up.
    if (std::string why = BadPatterns(a); !why.empty()) return Fail(why);

    // A progress line on a terminal; results on the same terminal go out line by line,
    // each after the line is taken away.
    TTerminalStatus status(::isatty(2) == 1);
    // Messages of the engine's log go to standard error, without the log's time stamp.
    TCommandMemo memo([&status](std::string_view text) {
        status.Clear();
        std::fprintf(stderr, "quennick find: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    TFindFiles engine(nullptr, &memo, &status, nullptr);
    // One search per run: no listing needs to be kept for a later one.
    engine.CacheListings = false;
    // FTP logins the location, a stored site or ~/.netrc cannot make are asked on the terminal.
    TTerminalFtpLogin ftpLogin;
    std::unique_ptr<TCustomIniFile> ftpSites = OpenFtpSites();
    engine.SetFtpLogin(&ftpLogin, ftpSites.get());
    // TUnregister's destructor clears the default owner on every return, including the early ones
    // after a bad location or a caught exception.
    SetDefaultLocationOwner(&engine);
    struct TUnregister {
        ~TUnregister() { SetDefaultLocationOwner(nullptr); }
    } unregister;
    int missing = 0;
    // A location that cannot be searched returns 2 here; a missing folder only raises missing.
    const std::optional<std::string> locations = ResolveLocations(engine, a.Positional[0], missing);
    if (!locations) return 2;

    TInterruptScope interrupts(false);
    // The buffer is static because stdout keeps using it after this function returns. It is
    // line-buffered only when both the status line and the results are on terminals, so each
    // result shows at once; otherwise it is fully buffered.
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, status.Enabled() && ::isatty(1) == 1 ? _IOLBF : _IOFBF, sizeof outBuf);
    PrintAsFound(engine, a, status);
    try {
        // When every folder was skipped the engine is not called, and the run ends with exit 1
        // through missing.
        if (!locations->empty())
            engine.FindFiles(a.Positional[1], *locations, status.Enabled(), nullptr, "Results",
                             a.TextRegex, a.NameRegex, nullptr, a.Flags());
    } catch (const std::exception& e) {
        status.Clear();
        return Fail(e.what());
    }
    status.Clear();
    // The statistics are read from the engine's result store, one printed line per item of that
    // section, after the status line is gone.
    if (a.Stats)
        for (const std::string& line : engine.ResultStore.GetSection("Results\"Stats").ToVector())
            std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // The search is incomplete when a folder was skipped or the engine says so. The unreadable
    // count adds the skipped folders, so 2 unreadable files and 1 missing folder print '3
    // entries'.
    return Outcome(TInterruptScope::Interrupted(), missing > 0 || engine.LastSearchIncomplete(),
                   engine.LastUnreadableCount() + missing);
}
