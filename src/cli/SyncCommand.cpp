/*
 * Implements the sync subcommand. Parse turns the words into TArgs. Then either AddProfile checks
 * SOURCE and DESTINATION and saves one new profile, or RunSyncCommand loads the document, picks
 * its profiles, hands them to a TFileSyncMgr and runs one manual or detection pass; with --watch,
 * WatchDocument loops over automatic passes instead. A TSyncSession holds the engine with the
 * progress line, the log memo and the terminal prompter that every message and question goes
 * through, and the manager is built on its engine and prompter. Exit codes collect along the way:
 * 2 for bad arguments or an unusable document, 1 when problems, warnings, errors, safe answers or
 * an interruption left something undone.
 */
#include "cli/SyncCommand.h"
#include "cli/DiffCommand.h"
#include "cli/FtpLoginPrompt.h"
#include "cli/Terminal.h"
#include "ftp/FtpSites.h"

#include "locations/OrcaMgr.h"
#include "locations/PBLFileParts.h"
#include "search/FindFiles.h"
#include "sync/FileSyncMgr.h"
#include "sync/SyncDocument.h"
#include "sync/SyncProfile.h"
#include "sync/SyncPrompter.h"

#include "common/EngineContract.h"
#include "common/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using O = TFileSyncOption;

namespace {

// The help text is a printf format whose single %s receives OptionNames(), so any other percent
// sign added here would have to be written as %%.
const char Usage[] =
    "Usage: quennick sync [OPTION]... DOCUMENT.fmw\n"
    "       quennick sync --add DOCUMENT.fmw SOURCE DESTINATION [--option NAME=0|1]...\n"
    "Run the profiles of a sync document once, as a manual sync, and save the document\n"
    "with their new history; or add a profile to a document (made when missing).\n"
    "\n"
    "  -p, --profile N      run only profile N (counted from 1 in the document's order)\n"
    "  -n, --dry-run, --detect-only\n"
    "                       look for changes without copying, backing up or deleting\n"
    "                       anything, and print each action a sync would take with its\n"
    "                       reason (new, changed, size, content, newer destination,\n"
    "                       link); the document is not changed\n"
    "      --preview=history|dest|moves\n"
    "                       before each profile, write its source list and its history\n"
    "                       (or destination) list beside the document, print their\n"
    "                       differences and ask whether to go on (without a terminal:\n"
    "                       no); 'moves': before moves and renames are repeated in the\n"
    "                       destination (MoveRenameDest), write the gone and the new\n"
    "                       entries beside the document, print their differences and ask\n"
    "      --batch          never ask, even on a terminal: take the safe answers\n"
    "  -v, --verbose        log every file copied, backed up or deleted\n"
    "      --watch          keep running: the document's automatic passes by its\n"
    "                       schedule (AutoDetect, AutoRefresh, the detection interval,\n"
    "                       the sync delay), profiles with ASyncDetect synced when their\n"
    "                       source changes, the document saved after passes; SIGTERM or\n"
    "                       Ctrl-C ends it after the current file\n"
    "      --detect-interval T, --sync-delay T\n"
    "                       with --add: the profile's detection interval and sync delay\n"
    "                       (30s, 5m, 1h, 1d)\n"
    "      --comment TEXT   put TEXT on every backup the run makes (shown by\n"
    "                       'quennick history')\n"
    "      --add            add a profile that syncs SOURCE into the folder DESTINATION;\n"
    "                       SOURCE is a folder (its files and sub-folders), a folder\n"
    "                       with a file mask ('/data/*.txt') or one file\n"
    "      --option NAME=0|1\n"
    "                       with --add: turn one profile option on (1) or off (0);\n"
    "                       may be repeated\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "A run takes the profiles whose option ManRefresh is on. A new profile gets the\n"
    "options of a dropped folder (SyncIfDateChanged, CascadeDir, SourceDirectory,\n"
    "ManRefresh, TextInFileInclude, SyncDeletedObjects, CompareFileSize,\n"
    "MoveRenameDest) or of a dropped file (the same without CascadeDir and\n"
    "SourceDirectory). Option names:\n"
    "%s\n"
    "\n"
    "Questions (a newer destination, a large number of deletions) are asked on the\n"
    "terminal. Without one the safe answer is taken and said on standard error: a\n"
    "newer destination is kept, a changed destination is backed up before it is\n"
    "replaced, and a large number of deletions waits for a run that can ask.\n"
    "\n"
    "Exit status: 0 when everything was done, 1 when something was left alone for\n"
    "safety or failed (warnings, errors, postponed deletions, questions answered\n"
    "without a terminal, an interrupted run, a document that could not be saved), 2 on\n"
    "a bad argument or a document that cannot be used.\n";

// Prefix of every line this command writes to standard error, so its messages stay apart from the
// output of the run itself.
constexpr const char* Me = "quennick sync: ";

// Builds the option-name block of the help and of the unknown-option error: names separated by
// single spaces, each line indented by two spaces and wrapped before it would pass column 78.
std::string OptionNames() {
    std::string out;
    size_t col = 0;
    // Walks every option index from 0 to FileSyncOptionCount - 1, so a new option shows up here
    // without any other change.
    for (int i = 0; i < FileSyncOptionCount; ++i) {
        std::string name(FileSyncOptionName(static_cast<TFileSyncOption>(i)));
        if (col == 0) {
            out += "  ";
            col = 2;
        } else if (col + 1 + name.size() > 78) {
            out += "\n  ";
            col = 2;
        } else {
            out += ' ';
            ++col;
        }
        out += name;
        col += name.size();
    }
    return out;
}

// Texts of the engine and the document use "\r\n" between lines.
std::string Plain(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Every carriage return is dropped, not only those before a newline, so "a\r\nb" becomes
        // "a\nb" and the text prints cleanly on one terminal line each.
        if (text[i] == '\r') continue;
        out += text[i];
    }
    return out;
}

// The progress line: on a terminal, the latest status with the progress of the current
// copy, on one line of standard error, drawn again at most four times a second.
class TProgressLine : public IStatusControl, public ILocationGauge {
public:
    // When disabled, status text is ignored and nothing is drawn, but ranges are still pushed and
    // popped so the nesting stays balanced for the engine.
    explicit TProgressLine(bool enabled) : FEnabled(enabled) {}
    void SetStatusText(const std::string& text) override {
        if (!FEnabled) return;
        FText = text;
        Draw(false);
    }
    // Ranges nest like a stack; only the innermost one, at the back, is shown as a percentage.
    void PushRange(int64_t maximum, int64_t progress) override {
        FRanges.push_back({maximum, progress});
    }
    void PopRange() override {
        if (!FRanges.empty()) FRanges.pop_back();
    }
    // Progress with no open range is dropped, since there is no maximum to measure it against.
    void AddProgress(int64_t delta) override {
        if (FRanges.empty()) return;
        FRanges.back().Progress += delta;
        if (FEnabled) Draw(false);
    }
    void Clear() { FLine.Clear(); }

private:
    // One level of the nested progress: the total units expected and the units done so far.
    struct TRange {
        int64_t Maximum, Progress;
    };
    void Draw(bool force) {
        std::string tail;
        // A maximum of 0 or 1 shows no percentage, which also keeps the division below from
        // dividing by zero. For example, maximum 400 with progress 100 gives " 25%", and progress
        // that overshoots is capped at 100%.
        if (!FRanges.empty() && FRanges.back().Maximum > 1) {
            int64_t pct = FRanges.back().Progress * 100 / FRanges.back().Maximum;
            tail = " " + std::to_string(std::min<int64_t>(pct, 100)) + "%";
        }
        FLine.Draw(FText, tail, force);
    }

    bool FEnabled;
    std::string FText;
    std::vector<TRange> FRanges;
    // The redraw throttle, 250 ms, is the interval handed to TStatusLine; Draw(false) leaves the
    // choice of skipping a redraw to it.
    TStatusLine FLine{std::chrono::milliseconds(250)};
};

// The words used in prompts and in "answered ..." messages; AskUser also matches a typed answer
// against their first letter.
const char* ButtonName(TMsgDlgBtn b) {
    switch (b) {
        case TMsgDlgBtn::mbYes: return "Yes";
        case TMsgDlgBtn::mbNo: return "No";
        case TMsgDlgBtn::mbOK: return "OK";
        case TMsgDlgBtn::mbCancel: return "Cancel";
        case TMsgDlgBtn::mbRetry: return "Retry";
    }
    return "?";
}

// Linear search, because the button lists are only a few entries long.
bool Offers(const TMsgDlgButtons& buttons, TMsgDlgBtn b) {
    for (TMsgDlgBtn x : buttons)
        if (x == b) return true;
    return false;
}

// Questions on the terminal (standard input when it is one, else the process's terminal);
// without a terminal every question gets the answer that loses nothing, and says so.
class TCliPrompter : public ISyncPrompter {
public:
    // With batch on, no input stream is set, so CanAsk() is false and every question takes the
    // safe answer.
    TCliPrompter(TProgressLine& progress, bool batch) : FProgress(progress) {
        if (batch) return;
        // When standard input is a terminal, answers are read from it and the questions are
        // written to standard error, which keeps standard output for the results.
        if (::isatty(0) == 1) {
            FIn = stdin;
            FOut = stderr;
        } else if (std::FILE* tty = std::fopen("/dev/tty", "r+")) {
            FIn = FOut = FTty = tty;
        }
    }
    // Only the /dev/tty stream is owned and closed here; stdin and stderr are left open. This is
    // also why copying is deleted: two copies would close the same stream twice.
    ~TCliPrompter() override {
        if (FTty) std::fclose(FTty);
    }
    TCliPrompter(const TCliPrompter&) = delete;
    TCliPrompter& operator=(const TCliPrompter&) = delete;

    // SetUpManager reads this to decide whether large deletions are postponed instead of asked.
    bool CanAsk() const { return FIn != nullptr; }
    // Questions answered without the user.
    int SafeAnswers = 0;
    // In a detection pass nothing is done with the answers: nobody is asked and nothing
    // is said.
    bool Quiet = false;

    void ShowMessage(const std::string& text) override {
        FProgress.Clear();
        std::fprintf(stderr, "%s%s\n", Me, Plain(text).c_str());
    }
    TMsgDlgBtn MessageDlg(const std::string& text, TMsgDlgType type,
                          const TMsgDlgButtons& buttons) override {
        return Ask(TSyncQuestion::Other, text, type, buttons);
    }
    TMsgDlgBtn Ask(TSyncQuestion kind, const std::string& text, TMsgDlgType,
                   const TMsgDlgButtons& buttons) override {
        FProgress.Clear();
        // A quiet detection pass returns the safe answer without counting it or saying anything,
        // so it does not turn the exit code into 1.
        if (Quiet) return SafeAnswer(kind, buttons);
        if (FIn) {
            // A user who answers gets that answer; end of input falls through to the safe answer
            // below and is counted like a run without a terminal.
            if (auto answer = AskUser(text, buttons)) return *answer;
        }
        // Each safe answer given outside a quiet pass raises SafeAnswers, and any nonzero count
        // makes RunSyncCommand exit with 1.
        TMsgDlgBtn answer = SafeAnswer(kind, buttons);
        ++SafeAnswers;
        std::string question = Plain(text);
        // Line breaks are turned into spaces so the reported question fits on the one stderr line.
        for (char& c : question)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "%snobody to ask \"%s\": answered %s%s.\n", Me, question.c_str(),
                     ButtonName(answer), Reason(kind, answer));
        return answer;
    }
    // Documents are only written under the name given on the command line.
    std::string PromptFileName(const TSyncFileDialog&) override { return {}; }
    void ShowStatus(const std::string& text) override { FProgress.SetStatusText(text); }

private:
    // Cancel where offered (a newer destination is kept, deletions wait), No otherwise
    // (a document of a newer version is not opened) - except that a destination which
    // changed on its own is backed up before the source replaces it.
    static TMsgDlgBtn SafeAnswer(TSyncQuestion kind, const TMsgDlgButtons& buttons) {
        // A destination that changed on its own gets Yes only if Yes is offered; otherwise it
        // falls back to the escape answer like every other kind.
        if (kind == TSyncQuestion::BothChanged && Offers(buttons, TMsgDlgBtn::mbYes))
            return TMsgDlgBtn::mbYes;
        return EscapeAnswer(buttons);
    }
    static const char* Reason(TSyncQuestion kind, TMsgDlgBtn answer) {
        if (kind == TSyncQuestion::BothChanged && answer == TMsgDlgBtn::mbYes)
            return " (the destination is backed up before it is replaced)";
        if (kind == TSyncQuestion::DestinationNewer && answer == TMsgDlgBtn::mbCancel)
            return " (the newer destination is kept)";
        // A large deletion gets this note whatever the answer was.
        if (kind == TSyncQuestion::LargeDeletion) return " (nothing is deleted)";
        return "";
    }
    // Prints the question with choices such as "[y]es/[n]o/[c]ancel" for Yes, No and Cancel, and
    // returns nullopt only when no line can be read.
    std::optional<TMsgDlgBtn> AskUser(const std::string& text, const TMsgDlgButtons& buttons) {
        std::string choices;
        for (TMsgDlgBtn b : buttons) {
            const char* name = ButtonName(b);
            if (!choices.empty()) choices += '/';
            choices += '[';
            // Only the first letter is bracketed and lowercased; the rest of the button name is
            // appended unchanged.
            choices += static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
            choices += ']';
            choices += name + 1;
        }
        for (;;) {
            std::fprintf(FOut, "\n%s\n%s? ", Plain(text).c_str(), choices.c_str());
            std::fflush(FOut);
            char line[256];
            // fgets reads at most 255 characters per call.
            if (!std::fgets(line, sizeof line, FIn)) {
                std::fputc('\n', FOut);
                return std::nullopt;  // end of input or interrupted: the safe answer
            }
            // Only the first character that is not a space counts, so "  Yes" and "y" both pick
            // Yes.
            char c = 0;
            for (char* p = line; *p; ++p)
                if (!std::isspace(static_cast<unsigned char>(*p))) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
                    break;
                }
            // The first button whose initial matches wins, in the order offered. A blank line or a
            // letter that matches no button leaves the loop running, and the question is asked
            // again.
            for (TMsgDlgBtn b : buttons)
                if (c != 0 && std::tolower(static_cast<unsigned char>(ButtonName(b)[0])) == c) return b;
        }
    }

    TProgressLine& FProgress;
    std::FILE* FIn = nullptr;
    std::FILE* FOut = nullptr;
    // Set only when /dev/tty was opened; it is then the same stream as FIn and FOut.
    std::FILE* FTty = nullptr;
};

// Reports an argument error with a pointer to --help and returns 2. Parse combines it with nullopt
// through the comma operator.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s%s\nRun 'quennick sync --help' for the options.\n", Me, message.c_str());
    return 2;
}

// An error about the document or the run (not about the arguments).
int Error(int code, const std::string& message) {
    std::fprintf(stderr, "%s%s\n", Me, message.c_str());
    return code;
}

bool HasDocumentExtension(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // The name needs at least one character before the four-character extension, so a bare ".fmw"
    // is rejected.
    if (name.size() < 5) return false;
    const std::string_view ext = std::string_view(name).substr(name.size() - 4);
    return SameText(ext, ".fmw") || SameText(ext, ".qns");
}

std::string Absolute(const std::string& path) {
    // A location of another kind (zip://...) names its own place.
    if (!IsLocalLocation(path)) return path;
    // On failure the path is returned as given rather than failing the command.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return path;
    // lexically_normal resolves "." and ".." without touching the disk, so the folders named need
    // not exist.
    std::string out = p.lexically_normal().string();
    // "dir/." normalises to "dir/": keep the trailing slash only where the input had one.
    bool slash = !path.empty() && path.back() == '/';
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    // For example, "data/" gives "/cwd/data/", while "data/." gives "/cwd/data". The root "/" is
    // kept as it is because the trimming loop stops at one character.
    if (slash && out != "/") out += '/';
    return out;
}

// Everything the command line asked for; Parse fills it and checks that the combinations fit
// together.
struct TArgs {
    bool Add = false, DetectOnly = false, Batch = false, Verbose = false;
    bool HistoryPreview = false, DestPreview = false, MovesPreview = false;
    // The 1-based number as typed; ChooseProfiles subtracts one.
    std::optional<int> Profile;
    std::optional<std::string> Comment;
    bool Watch = false;
    std::optional<double> DetectInterval, SyncDelay;  // days
    // Kept in command-line order, so a repeated option is applied again later and its last setting
    // wins.
    std::vector<std::pair<TFileSyncOption, bool>> Options;
    std::vector<std::string> Positional;
};

// A time as "30s", "5m", "1h" or "2d" (a number and a unit) in days; nullopt otherwise.
std::optional<double> ParseDuration(const std::string& text) {
    // At least one digit and the unit letter are needed. A bare "5" is too short, and "10" is
    // rejected because '0' is no unit.
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    const std::string number = text.substr(0, text.size() - 1);
    char* end = nullptr;
    errno = 0;
    const double n = std::strtod(number.c_str(), &end);
    // Rejects trailing junk such as "5xm", negatives, NaN (the negated comparison catches it) and
    // anything above 1e6 units.
    if (number.empty() || *end != '\0' || errno != 0 || !(n >= 0) || n > 1e6) return std::nullopt;
    switch (unit) {
    // For example, "90s" is 90 / 86400 ≈ 0.00104 days and "1.5h" is 0.0625 days.
    case 's': return n / 86400.0;
    case 'm': return n / 1440.0;
    case 'h': return n / 24.0;
    case 'd': return n;
    default: return std::nullopt;
    }
}

// Parses the words; nullopt after a message (Code then holds the exit code).
std::optional<TArgs> Parse(const std::vector<std::string>& args, int& code) {
    TArgs a;
    bool optionsEnd = false;
    // Every failing return leaves 2 here; only --help sets 0.
    code = 2;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Anything not starting with a dash is positional, as are a lone "-" and every word after
        // "--", so file names that start with a dash can be passed after "--".
        if (optionsEnd || w.empty() || w[0] != '-' || w == "-") {
            a.Positional.push_back(w);
            continue;
        }
        // "--name=value" or "--name value" (also "-p N").
        auto value = [&](std::initializer_list<const char*> names, std::string& out) -> int {
            for (const char* name : names) {
                std::string prefix = std::string(name) + "=";
                // The "=value" form is accepted only for long names (second character '-'), so
                // "-p=3" is not read as a value and ends as an unknown option.
                if (w.compare(0, prefix.size(), prefix) == 0 && name[1] == '-') {
                    out = w.substr(prefix.size());
                    return 1;
                }
                if (w == name) {
                    // -1 reports a name given as the last word with no value after it.
                    if (i + 1 >= args.size()) return -1;
                    out = args[++i];
                    return 1;
                }
            }
            return 0;
        };
        std::string v;
        int got;
        if (w == "--") {
            optionsEnd = true;
        } else if (w == "-h" || w == "--help") {
            std::printf(Usage, OptionNames().c_str());
            code = 0;
            return std::nullopt;
        } else if (w == "--add") {
            a.Add = true;
        } else if (w == "--detect-only" || w == "-n" || w == "--dry-run") {
            a.DetectOnly = true;
        } else if (w == "--batch") {
            a.Batch = true;
        } else if (w == "-v" || w == "--verbose") {
            a.Verbose = true;
        } else if ((got = value({"--preview"}, v)) != 0) {
            if (got < 0 || (v != "history" && v != "dest" && v != "moves"))
                return Fail("option '--preview' needs 'history', 'dest' or 'moves'"), std::nullopt;
            (v == "history" ? a.HistoryPreview : v == "dest" ? a.DestPreview : a.MovesPreview) = true;
        } else if (w == "--watch") {
            a.Watch = true;
        } else if ((got = value({"--detect-interval", "--sync-delay"}, v)) != 0) {
            // The prefix test also covers "--detect-interval=5m", where the whole word is not
            // equal to the bare name.
            const bool interval = w.rfind("--detect-interval", 0) == 0;
            const char* name = interval ? "--detect-interval" : "--sync-delay";
            const std::optional<double> days = got < 0 ? std::nullopt : ParseDuration(v);
            // A detection interval must be greater than zero, while a sync delay of "0s" is
            // accepted.
            if (!days || (interval && *days <= 0))
                return Fail(std::string("option '") + name + "' needs a time such as 30s, 5m, 1h or 1d"), std::nullopt;
            (interval ? a.DetectInterval : a.SyncDelay) = *days;
        } else if ((got = value({"--comment"}, v)) != 0) {
            if (got < 0) return Fail("option '--comment' needs a text"), std::nullopt;
            // A comment goes on every backup record of the run, so a line break is refused here.
            if (v.find_first_of("\r\n") != std::string::npos)
                return Fail("a comment is one line: '--comment' got a line break"), std::nullopt;
            a.Comment = v;
        } else if ((got = value({"--profile", "-p"}, v)) != 0) {
            if (got < 0) return Fail("option '--profile' needs a number"), std::nullopt;
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(v.c_str(), &end, 10);
            // The number must be all digits after optional sign and spaces, between 1 and 1000000;
            // "0" and "3x" are both refused.
            if (v.empty() || *end != 0 || errno != 0 || n < 1 || n > 1000000)
                return Fail("bad profile number '" + v + "': profiles count from 1"), std::nullopt;
            a.Profile = static_cast<int>(n);
        } else if ((got = value({"--option"}, v)) != 0) {
            if (got < 0) return Fail("option '--option' needs NAME=0 or NAME=1"), std::nullopt;
            size_t eq = v.find('=');
            // Without '=' the setting is empty and is refused below, after the name has been
            // checked.
            std::string name = v.substr(0, eq), setting = eq == std::string::npos ? "" : v.substr(eq + 1);
            std::optional<TFileSyncOption> o = FileSyncOptionByName(name);
            // An unknown name is reported with the full list of names.
            if (!o)
                return Fail("unknown profile option '" + name + "'; the options are:\n" + OptionNames()),
                       std::nullopt;
            if (setting != "0" && setting != "1")
                return Fail("option " + name + " needs the value 0 or 1, as in " + name + "=1"),
                       std::nullopt;
            a.Options.emplace_back(*o, setting == "1");
        } else {
            return Fail("unknown option '" + w + "'"), std::nullopt;
        }
    }
    // The combination checks run only after every word has been read, so an option's position does
    // not matter.
    if ((a.DetectInterval || a.SyncDelay) && !a.Add)
        return Fail("--detect-interval and --sync-delay go with --add"), std::nullopt;
    // Watching keeps running its own passes, so it cannot be combined with adding a profile or
    // with the previews and dry run of a single run.
    if (a.Watch && (a.Add || a.DetectOnly || a.HistoryPreview || a.DestPreview || a.MovesPreview))
        return Fail("--watch cannot be combined with --add, --detect-only or --preview"), std::nullopt;
    if (a.Add) {
        if (a.Profile || a.DetectOnly || a.HistoryPreview || a.DestPreview || a.MovesPreview)
            return Fail("--add cannot be combined with --profile, --detect-only or --preview"), std::nullopt;
        // --add takes exactly the document, the source and the destination; a fourth word is named
        // in the error.
        if (a.Positional.size() != 3)
            return Fail(a.Positional.size() < 3 ? "--add needs DOCUMENT, SOURCE and DESTINATION"
                                                : "too many arguments: '" + a.Positional[3] + "'"),
                   std::nullopt;
    } else {
        if (!a.Options.empty()) return Fail("--option only goes with --add"), std::nullopt;
        if (a.Positional.size() != 1)
            return Fail(a.Positional.empty() ? "DOCUMENT is needed"
                                             : "too many arguments: '" + a.Positional[1] + "'"),
                   std::nullopt;
    }
    // The extension is checked before emptiness, so an empty document name fails here first.
    const std::string& doc = a.Positional[0];
    if (!HasDocumentExtension(doc))
        return Fail("'" + doc + "' is not a sync document name: it must end in .fmw (or .qns)"),
               std::nullopt;
    // An empty SOURCE or DESTINATION would only be caught here.
    for (const std::string& p : a.Positional)
        if (p.empty()) return Fail("an argument is empty"), std::nullopt;
    return a;
}

// Loads an existing document (or, with MayBeNew, names a new one). Returns 0 or the exit code.
int LoadDocument(TSyncDocument& doc, const std::string& path, bool mayBeNew) {
    struct stat st {};
    // A missing file is allowed only when a new document may be made; any other stat failure, and
    // a missing file otherwise, is exit code 2.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !mayBeNew)
            return Error(2, "cannot open the document " + path + ": " + std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        return Error(2, "cannot open the document " + path + ": it is a folder");
    }
    try {
        // A file that LoadFile refuses, reported here as a newer version, gives 1 rather than 2.
        if (!doc.LoadFile(path))
            return Error(1, "the document " + path + " was not opened: it was saved by a newer version");
    } catch (const std::exception& e) {
        return Error(2, "cannot read the document " + path + ": " + e.what());
    }
    return 0;
}

int AddProfile(const TArgs& a, TSyncDocument& doc, TFindFiles& engine) {
    // All three paths are made absolute first, so the profile holds the same places whatever
    // folder a later run starts from.
    const std::string docPath = Absolute(a.Positional[0]);
    std::string source = Absolute(a.Positional[1]);
    std::string dest = Absolute(a.Positional[2]);
    // A folder: its files (and, with CascadeDir, everything below).
    std::error_code ec;
    bool folder = true;
    // Every check up to loading the document returns before it is read or written, so a refused
    // profile leaves the document untouched and creates none.
    if (source.find(" -> ") != std::string::npos || dest.find(" -> ") != std::string::npos)
        return Error(2, "a source or destination whose name holds \" -> \" cannot be kept in a "
                        "profile (it separates the two there)");
    // Paths whose parts class is TPBLFileParts are refused, with the LibraryAccessUnavailable text
    // as the reason.
    for (const std::string& l : {source, dest})
        if (PartsClassFor(l) == &TPBLFileParts::Create)
            return Error(2, "cannot sync " + l + ": library entries are not synced (" +
                                std::string(LibraryAccessUnavailable) + ")");
    // The destination may be local, a zip location or FTP; the source check below accepts the same
    // kinds.
    const bool sourceFtp = IsFtpLocation(source), destFtp = IsFtpLocation(dest);
    if (!IsLocalLocation(dest) && !IsZipLocation(dest) && !destFtp)
        return Error(2, "the destination " + dest + " is no folder, zip archive or FTP folder");
    if (!IsLocalLocation(source) && !IsZipLocation(source) && !sourceFtp)
        return Error(2, "the source " + source + " is no folder, file, zip archive or FTP folder");
    // The FTP sides are logged in now: the settings that work are the profile's.
    TQNStringList sourceLogin, destLogin;
    // Each FTP side is connected now, and the login that worked is stored in the new profile
    // below, so later runs use the same settings.
    for (auto [l, login, what] : {std::tuple{&source, &sourceLogin, "source"}, std::tuple{&dest, &destLogin, "destination"}})
        if (IsFtpLocation(*l))
            if (std::string why = ConnectFtpLocation(engine, *l, *login); !why.empty())
                return Error(2, std::string("the ") + what + " " + *l + " cannot be reached: " + why);
    // A zip location must name its archive; an empty ZipArchiveOf result means it does not.
    for (const std::string* l : {&source, &dest})
        if (IsZipLocation(*l) && ZipArchiveOf(*l).empty())
            return Error(2, "'" + *l + "' names no archive: a zip location takes the archive's whole "
                            "path, as in zip:///data/a.zip/");
    // A source without wildcards becomes a folder mask or a single file; a source that already has
    // a mask is kept as given.
    if (sourceFtp) {
        // A folder on the server: its files; a name without wildcards is asked for.
        if (source.find_first_of("*?") == std::string::npos) {
            // A path ending in '/', or one that is a folder when '/' is added, is treated as a
            // folder and must exist as one; otherwise it must be an existing file.
            if (source.back() == '/' || CreateParts(&engine, source + "/")->ContainerExists()) {
                if (!CreateParts(&engine, source)->ContainerExists())
                    return Error(2, "the source " + source + " does not exist");
                source += source.back() == '/' ? "*" : "/*";
            } else if (CreateParts(&engine, source)->FileExists()) {
                folder = false;
            } else {
                return Error(2, "the source " + source + " does not exist");
            }
        }
    } else if (IsZipLocation(source)) {
        // An archive (or a folder in one): its members.
        if (!fs::is_regular_file(ZipArchiveOf(source), ec))
            return Error(2, "the archive of the source " + source + " does not exist");
        // The archive file itself must exist; its members are then taken with a "*" mask unless a
        // mask was given.
        if (source.find_first_of("*?") == std::string::npos) source += source.back() == '/' ? "*" : "/*";
    } else if (fs::is_directory(source, ec)) {
        if (source.back() != '/') source += '/';
        source += '*';
    } else if (source.find_first_of("*?") == std::string::npos) {
        // A local path with no wildcard that is not a folder must exist and is synced as one file
        // (folder false), which picks the dropped-file options.
        if (!fs::exists(source, ec)) return Error(2, "the source " + source + " does not exist");
        folder = false;
    } else if (!fs::is_directory(LocalRootFolder(source), ec)) {
        return Error(2, "the folder of the source " + source + " does not exist");
    }
    // A destination that does not exist yet is accepted; only an existing non-folder is refused.
    if (fs::exists(dest, ec) && !fs::is_directory(dest, ec))
        return Error(2, "the destination " + dest + " is a file: it must be a folder");
    // The destination always ends in '/', marking it as the folder to copy into.
    if (dest.back() != '/') dest += '/';

    // The document is loaded only now, after the arguments have been checked, and may be new.
    if (int code = LoadDocument(doc, docPath, true)) return code;
    // The dropped-profile defaults come from whether the source is a folder; the returned index is
    // 0-based.
    const int index = doc.AddDroppedProfile(source, folder, &engine);
    if (!doc.SetDest({index}, dest, &engine))
        return Error(2, "the destination " + dest + " cannot be used; the document is unchanged");
    TSyncProfile& p = doc.Profiles().Profile(index);
    // The document's profile and its engine copy, when there is one, get the same logins, options
    // and times, so both agree until the document is saved.
    for (TSyncProfile* q : {&p, p.EngineCopy.get()}) {
        if (q == nullptr) continue;
        q->FTPSourceLoginInfo.Assign(sourceLogin);
        q->FTPDestLoginInfo.Assign(destLogin);
    }
    // Options are applied in command-line order, after the dropped defaults, so they override
    // them.
    for (auto [option, on] : a.Options) {
        p.Options.Set(option, on);
        if (p.EngineCopy) p.EngineCopy->Options.Set(option, on);
    }
    for (TSyncProfile* q : {&p, p.EngineCopy.get()}) {
        if (q == nullptr) continue;
        if (a.DetectInterval) q->DetectInterval = *a.DetectInterval;
        if (a.SyncDelay) q->SyncDelay = *a.SyncDelay;
    }
    // A save failure after the checks is 1: the arguments were fine but nothing was stored.
    if (!doc.SaveFile())
        return Error(1, "the document " + docPath + " could not be saved: " + doc.LastSaveError());
    // The number printed is the one --profile takes (index + 1).
    std::printf("Added profile %d: %s\n", index + 1, doc.Profiles().Line(index).c_str());
    return 0;
}

// Why a profile cannot take part in a manual run, or empty.
std::string NotRunnable(const TSyncProfileList& profiles, int i) {
    const TSyncProfile& p = profiles.Profile(i);
    // Checked in this order, so a filter profile is described as a filter even when it also has no
    // destination or ManRefresh is off.
    if (p.Has(O::FilterPreviousProfile)) return "it only filters the profile above it";
    if (ProfileDest(profiles.Line(i)).empty()) return "it has no destination";
    if (!p.Has(O::ManRefresh)) return "its option ManRefresh (manual sync) is off";
    return {};
}

// The profiles a manual run takes: the one asked for, or every one that takes part in
// manual syncs; empty (an error printed, Code set) when there is none.
std::vector<bool> ChooseProfiles(const TArgs& a, const TSyncProfileList& profiles,
                                 const std::string& docPath, int& code) {
    // chosen has one entry per document profile, in document order; the error paths return an
    // empty vector and set code.
    std::vector<bool> chosen(profiles.Count(), false);
    code = 0;
    if (profiles.Empty()) {
        code = Error(2, "the document " + docPath + " holds no profiles; add one with --add");
        return {};
    }
    // An explicitly asked-for profile must still pass NotRunnable, and it is refused with the
    // reason rather than skipped.
    if (a.Profile) {
        const int i = *a.Profile - 1;
        // i is never negative, because Parse only accepts numbers from 1.
        if (i >= profiles.Count()) {
            code = Error(2, "there is no profile " + std::to_string(*a.Profile) +
                                ": the document holds " + std::to_string(profiles.Count()) +
                                " profile(s)");
            return {};
        }
        std::string why = NotRunnable(profiles, i);
        if (!why.empty()) {
            code = Error(2, "profile " + std::to_string(*a.Profile) + " cannot be run: " + why);
            return {};
        }
        chosen[i] = true;
        return chosen;
    }
    bool any = false;
    // Every runnable profile is marked; any records whether at least one was.
    for (int i = 0; i < profiles.Count(); ++i) any |= chosen[i] = NotRunnable(profiles, i).empty();
    if (!any) {
        code = Error(2, "no profile of " + docPath + " takes part in manual syncs (option ManRefresh)");
        return {};
    }
    return chosen;
}

// Marks the chosen engine profiles for the run: selected for a manual run, or, for a
// detection pass, due at once.
void MarkChosen(TSyncProfileList& engineProfiles, const std::vector<bool>& chosen, bool detectOnly) {
    // chosen is indexed like the engine list, so it needs an entry for each engine profile.
    for (int i = 0; i < engineProfiles.Count(); ++i) {
        TSyncProfile& copy = engineProfiles.Profile(i);
        // A manual run works through Selected; for a detection pass the next lines undo it.
        copy.Selected = chosen[i];
        if (!detectOnly) continue;
        // In a detection pass nothing is selected and AutoRefresh is taken off each engine copy,
        // so only AutoDetect is set, and only on the chosen profiles.
        copy.Selected = false;
        copy.Options.Exclude(O::AutoRefresh);
        copy.Options.Set(O::AutoDetect, chosen[i]);
        // Clearing the last detection time and the change state makes the chosen profiles due at
        // once. Only the engine copies change, and a detection run never saves the document.
        copy.LastDetectTime = 0;
        copy.ChangeCount = 0;
        copy.ChangeDetectedTime = NoChangeDetected;
    }
}

// The summary's columns, without their padding.
void PrintSummary(TSyncStats stats) {
    // stats is taken by value, so filling in the title does not touch the caller's statistics.
    if (stats.ProfileOrSync.empty()) stats.ProfileOrSync = "Manual Sync Summary";
    for (const std::string& line : SyncSummaryLines(stats)) {
        std::string text;
        // Runs of spaces collapse to one and leading spaces are dropped, so a line like "  Files
        // synced:   3 " prints as "Files synced: 3".
        for (char c : line)
            if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::printf("%s\n", text.c_str());
    }
}

// The command's engine and the outputs it reports to.
struct TSyncSession {
    explicit TSyncSession(const TArgs& a)
        // On a terminal, unless the changes of a detection pass are printed to that terminal too.
        : Progress(::isatty(2) == 1 && !(a.DetectOnly && ::isatty(1) == 1)),
          // Lines of the location layer's log (copies, backups, deletions, its errors) on
          // standard error, without the log's time stamp.
          Memo([this](std::string_view text) {
              Progress.Clear();
              std::fprintf(stderr, "%s%s\n", Me, Plain(text).c_str());
          }),
          Prompter(Progress, a.Batch),
          Engine(nullptr, &Memo, &Progress, &Progress),
          FtpSites(OpenFtpSites()) {
        // One run per process: no listing needs to be kept for a later one.
        Engine.CacheListings = false;
        // FTP logins that the location, the profile, a stored site or ~/.netrc cannot make
        // are asked on the terminal (never in a batch run).
        Engine.SetFtpLogin(a.Batch ? nullptr : &FtpLogin, FtpSites.get());
        SetDefaultLocationOwner(&Engine);
        // The location layer logs copies, backups and deletions only when asked to; its
        // warnings and errors always.
        LogOptions().Disabled = false;
        LogOptions().Levels = a.Verbose ? 0b01111110 : 0b01100000;
    }
    // The destructor body runs before the members are destroyed, so the default owner is cleared
    // while the engine still exists.
    ~TSyncSession() { SetDefaultLocationOwner(nullptr); }
    TSyncSession(const TSyncSession&) = delete;
    TSyncSession& operator=(const TSyncSession&) = delete;

    // The declaration order is the construction order and matters: Memo, Prompter and Engine all
    // use Progress, and Engine uses Memo, so each is built after what it uses. FtpLogin and
    // FtpSites are passed to the engine only in the constructor body, after every member exists.
    TProgressLine Progress;
    TCommandMemo Memo;
    TCliPrompter Prompter;
    TFindFiles Engine;
    TTerminalFtpLogin FtpLogin;
    std::unique_ptr<TCustomIniFile> FtpSites;
    int Problems = 0;  // things left alone or failed beyond the run's own counts
};

// Runs the document's automatic passes by its schedule, and the passes its watched profiles
// ask for, until SIGTERM or SIGINT; the document is saved after a pass that changed
// something and by its auto-save interval. Returns the exit code.
int WatchDocument(TFileSyncMgr& mgr, TSyncSession& s, TSyncDocument& doc, TSyncProfileList& profiles,
                  const std::string& docPath);


// Sets the engine up for this command line's run.
void SetUpManager(TFileSyncMgr& mgr, TSyncSession& s, const TSyncDocument& doc, const TArgs& a,
                  const std::string& docPath) {
    // A copy of the document's options is changed, so the document keeps its own logging settings
    // when it is saved.
    TSyncDocOptions options = doc.Options();
    options.TurnOffLogging = false;
    // Warnings and errors are always logged, whatever the document says, because OnLog counts them
    // toward the exit code.
    options.LogLevels[liWarning] = options.LogLevels[liError] = true;
    mgr.LoadOptions(options);
    // Without a terminal to ask, large deletions are postponed rather than decided unasked.
    mgr.PostponeLargeDeletions = !s.Prompter.CanAsk();
    // Previews only when asked for on this command line.
    mgr.HistoryPreview = a.HistoryPreview && !a.DetectOnly;
    mgr.DestPreview = a.DestPreview && !a.DetectOnly;
    mgr.MovesPreview = a.MovesPreview && !a.DetectOnly;
    mgr.DocumentPath = docPath;
    if (a.Comment) mgr.BackupComment = *a.Comment;
    // stdout is flushed before and after the diff, so its output appears in order between the
    // run's own lines.
    mgr.OnCompareFiles = [&s](const std::string& first, const std::string& second) {
        s.Progress.Clear();
        std::fflush(stdout);
        RunDiffCommand({first, second});
        std::fflush(stdout);
    };
    // The text match counts even when the level is neither warning nor error.
    mgr.OnLog = [&s](TLogItem level, const std::string& text) {
        // A profile whose source or destination is not there is left alone: worth saying in
        // the exit code too.
        if (level == liWarning || level == liError ||
            text.find("contains a drive that is currently not available.") != std::string::npos)
            ++s.Problems;
        s.Progress.Clear();
        std::fprintf(stderr, "%s%s\n", Me, Plain(text).c_str());
    };
}

}  // namespace

// Returns 2 for bad arguments or an unusable document, 1 when something was left undone or failed,
// and 0 otherwise.
int RunSyncCommand(const std::vector<std::string>& args) {
    int code = 0;
    std::optional<TArgs> parsed = Parse(args, code);
    // code comes back as 0 after --help and 2 after an argument error.
    if (!parsed) return code;
    const TArgs& a = *parsed;

    TSyncSession s(a);
    TSyncDocument doc(s.Prompter);
    doc.FromCommandLine = true;
    // Adding returns before any sync; the session is still needed for its engine, its FTP logins
    // and the prompter of the document.
    if (a.Add) return AddProfile(a, doc, s.Engine);

    // The same absolute path is used for loading, saving, messages and the manager's DocumentPath.
    const std::string docPath = Absolute(a.Positional[0]);
    if (int c = LoadDocument(doc, docPath, false)) return c;
    TSyncProfileList& profiles = doc.Profiles();
    // ChooseProfiles signals failure through code, not through an empty result alone.
    const std::vector<bool> chosen = ChooseProfiles(a, profiles, docPath, code);
    if (code != 0) return code;

    // The engine works on profiles of its own; the document takes them back after the run.
    TFileSyncMgr mgr(s.Engine, s.Prompter);
    SetUpManager(mgr, s, doc, a, docPath);
    // The chosen list is applied after the hand-over, so the flags land on the engine's copies and
    // not on the document's.
    GiveProfilesToEngine(profiles, mgr.Profiles);
    // Watching uses the same marks, so ManRefresh and --profile also decide which profiles a watch
    // takes.
    MarkChosen(mgr.Profiles, chosen, a.DetectOnly);
    if (a.Watch) return WatchDocument(mgr, s, doc, profiles, docPath);
    int changes = 0;
    if (a.DetectOnly) {
        s.Prompter.Quiet = true;
        // A detection pass sets NotBefore to 0 before it runs.
        mgr.NotBefore = 0;
        // Each change counts once, but it may print two lines: a backup line first, then its copy
        // or delete line.
        mgr.OnChangeDetected = [&](const TSyncChange& c) {
            ++changes;
            // For example, a changed destination backed up before it is replaced prints "backup D"
            // and then "copy S -> D (reason)", while a backup-only change prints only the backup
            // line.
            if (c.BackupFirst || c.Reason == TSyncReason::BackupOnly)
                std::printf("backup %s\n", c.Dest.c_str());
            if (c.Deletion)
                std::printf("delete %s\n", c.Dest.c_str());
            else if (c.Reason != TSyncReason::BackupOnly)
                std::printf("copy %s -> %s (%s)\n", c.Source.c_str(), c.Dest.c_str(),
                            std::string(SyncReasonText(c.Reason)).c_str());
        };
    }

    // Interrupting stops the run between two steps (a copy under way is dropped, its
    // temporary file removed) and still saves the document. A closed output does not end
    // the run half-way either.
    TInterruptScope interrupts(true);
    // setvbuf needs its buffer to stay valid as long as the stream uses it, so the 64 KiB buffer
    // is static and outlives this function.
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    TSyncStats stats;
    try {
        // A detection pass runs the AutoDetect profiles, which MarkChosen set up; a manual run
        // runs those with ManRefresh.
        mgr.Sync(stats, a.DetectOnly ? TFileSyncOptions{O::AutoDetect} : TFileSyncOptions{O::ManRefresh});
    } catch (const std::exception& e) {
        s.Progress.Clear();
        std::fprintf(stderr, "%sthe run failed: %s\n", Me, e.what());
        ++s.Problems;
    }
    s.Progress.Clear();
    // Read once here, after the progress line is cleared, and used both for the message and for
    // the exit code.
    const bool interrupted = TInterruptScope::Interrupted() || s.Engine.Cancelled();

    // A detection pass neither takes the profiles back nor saves, so the document stays exactly as
    // loaded.
    if (a.DetectOnly) {
        std::printf("%d change(s) found.\n", changes);
    } else {
        // The new history and run state go into the document before anything is printed;
        // the user's choice of profiles stays as it was.
        TakeProfilesFromEngine(mgr.Profiles, profiles);
        // The document is saved even after an interrupt or a failed run, so the history of what
        // was done is kept.
        if (!doc.SaveFile()) {
            std::fprintf(stderr, "%sthe document %s could not be saved: %s\n", Me, docPath.c_str(),
                         doc.LastSaveError().c_str());
            ++s.Problems;
        }
        PrintSummary(stats);
    }
    std::fflush(stdout);
    if (interrupted) std::fprintf(stderr, "%sinterrupted; the run is incomplete.\n", Me);
    // Write errors on stdout, such as a closed pipe, show up only after the flush above, so this
    // check comes last.
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "%scannot write the results: %s\n", Me, std::strerror(errno));
        ++s.Problems;
    }
    // Any one of these turns 0 into 1; there is no separate code for an interruption.
    return s.Problems == 0 && stats.WarningCount == 0 && stats.ErrorCount == 0 &&
                   s.Prompter.SafeAnswers == 0 && !interrupted
               ? 0
               : 1;
}

namespace {

int WatchDocument(TFileSyncMgr& mgr, TSyncSession& s, TSyncDocument& doc, TSyncProfileList& profiles,
                  const std::string& docPath) {
    // Interrupts set the flag that ends the loop below.
    TInterruptScope interrupts(true);
    // Line buffering lets each summary line appear at once while the process keeps running.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The watches say when reports wait; the loop also wakes every second for the schedule.
    int wake[2];
    // A self-pipe: the write end is nudged from OnWatchPending so the poll below wakes as soon as
    // reports wait. It is non-blocking so neither that write nor the draining read can stall the
    // loop.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Error(1, std::string("cannot start: ") + std::strerror(errno));
    // The callback captures only the descriptor and writes a single byte; a full pipe makes the
    // write fail, which is ignored because a byte is already pending.
    mgr.OnWatchPending = [fd = wake[1]] {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    };
    bool saveWanted = false;
    // The engine only asks for a save here; the save happens after the current pass, in the loop.
    mgr.OnAutoSave = [&] { saveWanted = true; };
    // The profiles go back into the document for saving and are handed to the engine again, so the
    // next pass continues on them.
    auto save = [&] {
        TakeProfilesFromEngine(mgr.Profiles, profiles);
        if (!doc.SaveFile()) {
            std::fprintf(stderr, "%sthe document %s could not be saved: %s\n", Me, docPath.c_str(),
                         doc.LastSaveError().c_str());
            ++s.Problems;
        }
        // GiveProfilesToEngine runs after every save.
        GiveProfilesToEngine(profiles, mgr.Profiles);
    };
    std::fprintf(stderr, "%swatching the profiles of %s (SIGTERM or Ctrl-C ends)\n", Me, docPath.c_str());
    while (!TInterruptScope::Interrupted()) {
        // Each pass starts by setting NotBefore to 0.
        mgr.NotBefore = 0;
        TSyncStats stats;
        try {
            mgr.Sync(stats, TFileSyncOptions{O::AutoDetect});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%sthe pass failed: %s\n", Me, e.what());
            ++s.Problems;
        }
        s.Progress.Clear();
        // A pass counts as a change when anything was copied, deleted, moved or backed up;
        // otherwise it prints nothing.
        const bool changed = stats.FilesSynced + stats.FilesDeleted + stats.FilesMoved + stats.FoldersMoved +
                                 stats.BackupCount >
                             0;
        if (changed) PrintSummary(stats);
        // An auto-save request with no change still saves, and the flag is cleared first.
        if (changed || saveWanted) {
            saveWanted = false;
            save();
        }
        // The list is rebuilt on every pass, so watches the engine added or dropped are picked up;
        // the wake pipe is always entry 0.
        std::vector<pollfd> fds{{wake[0], POLLIN, 0}};
        for (int fd : mgr.WatchFds()) fds.push_back({fd, POLLIN, 0});
        // The one-second timeout keeps the schedule moving when nothing arrives; a signal may also
        // end the wait early.
        const int rc = ::poll(fds.data(), fds.size(), 1000);
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            char buf[64];
            // Reads until the non-blocking pipe is empty, so stale wake bytes do not cause extra
            // wake-ups.
            while (::read(wake[0], buf, sizeof buf) > 0) {
            }
        }
        // Runs after every wait, whether it ended by a timeout, a wake byte, a watch or a signal.
        mgr.DeliverWatchReports();
    }
    // One last save after the interrupt, so every finished pass is stored even without a change
    // since the last save.
    save();
    ::close(wake[0]);
    ::close(wake[1]);
    std::fprintf(stderr, "%sstopped; the document is saved.\n", Me);
    // Only the session's Problems decide the result here; each pass's warnings and errors reach it
    // through OnLog.
    return s.Problems == 0 ? 0 : 1;
}

}  // namespace
