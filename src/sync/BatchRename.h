// Batch rename: many selected files renamed at once with a regular expression. Each
// entry's full location is matched against a pattern and rewritten with a substitution
// template that may use the pattern's groups ("$1", "${1}") and the entry's tags
// (<dtn:FORMAT> now, <dtf:FORMAT> the entry's own date, <file:>, <filebase:>, <ext:>).
//
// The work has two steps, so that the user sees every rename before the first question:
//   Plan  the (old, new) pairs of the entries the pattern matches; nothing is touched;
//   Run   the pairs one by one, each confirmed (Yes, No, Cancel, Yes to All), moved
//         through the location model, so archive members and FTP files rename too.
//
// Safety rules of this implementation:
// - A rename never replaces anything: a new name that is already taken is refused with
//   a message naming it, and the rest go on.
// - A failed move is reported and the rest go on; a new name equal to the old one is
//   skipped; the new name's folder is made when missing.
// - A name that a tag brings in is text, never part of the template ("$1" in a file
//   name stays "$1").
#pragma once

#include "locations/BackupFileParts.h"
#include "locations/LocationOwner.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The answers to "Rename … to …?".
enum class TRenameAnswer { Yes, No, Cancel, YesToAll };

// One selected entry: its location and, when known, its 48-digit information record.
struct TRenameEntry {
    std::string Location;
    std::string InfoHex;
};

// One planned rename.
struct TRenamePair {
    std::string Old, New;
    std::string InfoHex;  // the entry's record, as selected
    bool operator==(const TRenamePair&) const = default;
};

struct TRenamePlan {
    std::vector<TRenamePair> Pairs;
    // Entries the pattern matches whose template needs their own date (<dtf:>) while
    // they have none (they could not be looked up): left alone.
    std::vector<std::string> Undated;
};

struct TRenameCounts {
    int Renamed = 0;
    int Refused = 0;  // the new name was taken or is no valid location
    int Failed = 0;   // the entry was gone, or the move failed
    int Skipped = 0;  // answered No, after Cancel, or nothing to change
};

// A pattern and template after wrapping.
struct TRenameWrap {
    std::string Pattern, Template;
    bool Wrapped = false;
};

// The presets the rename dialog offers (Linux paths: "/" separates folders).
struct TRenamePreset {
    std::string_view Caption, Pattern, Template;
};
inline constexpr TRenamePreset CopyToBackupPreset{
    "Copy (x) to Backup (x)", R"(Copy \((.+)\) of (.*)(\..*))", "${2} Backup ($1)${3}"};
inline constexpr TRenamePreset ImportPicturesPreset{
    "Import Pictures Dir Subst", R"((.*/)(.*)(\..*))", "${1}<dtf:yyyy-mm-dd>/<dtf:hh-nn-ss>_$2$3"};
// Appended to the template by "Now DateTime Paste" and "File DateTime Paste".
inline constexpr std::string_view NowDateTimeTag = "<dtn:yyyy-mm-dd>";
inline constexpr std::string_view FileDateTimeTag = "<dtf:yyyy-mm-dd>";

class TBatchRename {
public:
    // The modifiers of the pattern: those the program's shared expression uses (letter
    // case ignored, greedy).
    static constexpr std::string_view Modifiers = "gsri-mx";

    explicit TBatchRename(TLocationOwner& owner);
    ~TBatchRename();
    TBatchRename(const TBatchRename&) = delete;
    TBatchRename& operator=(const TBatchRename&) = delete;

    // Wrapping: a template without "$" (neither "$1" nor "${1}") is plain text that
    // replaces the pattern's text inside a name, the rest of the name kept: the pattern
    // becomes "(.*)" + Pattern + "(.*)" and the template "${1}" + Template + "${2}".
    // Since the first group is greedy, the last occurrence is the one replaced. A pattern
    // with groups or alternatives of its own is wrapped as "(.*)(?:" + Pattern + ")(.*)"
    // and the template's last group number counts them, so the rest of the name is
    // still the rest. Wrapped is false when the template already uses groups, and for an
    // empty pattern.
    static TRenameWrap Wrap(const std::string& pattern, const std::string& templ);
    // "Rename \r\n" + old + "\r\nto\r\n" + new.
    static std::string Question(const TRenamePair& pair);

    // The selection, in order. Entries without a record are looked up once, here.
    void SetEntries(const std::vector<TRenameEntry>& entries);
    const std::vector<TRenameEntry>& Entries() const { return FEntries; }

    // The renames that Pattern and Template (wrapped as above) make of the selection:
    // for each entry whose location the pattern matches, its tags are expanded into the
    // template and every match is substituted (a wrapped pattern, which takes the whole
    // location, once). Entries that do not match, or whose name
    // would not change, are left out. An empty pattern plans nothing. Raises ERegExpr for
    // a pattern that does not compile.
    TRenamePlan Plan(const std::string& pattern, const std::string& templ);

    // Renames the planned pairs in order. The answer starts as No; each pair whose entry
    // is there and whose new name is free is asked about (OnAsk) unless the answer is Yes
    // to All; after Cancel nothing more is asked or renamed. Refusals and failures are
    // told through OnMessage, and the rest go on. Renamed entries take their new
    // locations in Entries().
    TRenameCounts Run(const std::vector<TRenamePair>& plan);
    // The pairs the last Run renamed.
    const std::vector<TRenamePair>& Renamed() const { return FRenamed; }

    // The question for one pair (its text is Question(pair)); without a handler every
    // pair is answered Cancel, so nothing is renamed unasked.
    std::function<TRenameAnswer(const TRenamePair& pair, const std::string& question)> OnAsk;
    // A refusal or a failure, naming the entry and why.
    std::function<void(const std::string& text)> OnMessage;

private:
    TRenameAnswer Ask(const TRenamePair& pair);
    void Tell(const std::string& text);
    // Whether the pair can be renamed at all; false (and told) when not.
    bool Check(const TRenamePair& pair, TRenameCounts& counts);
    // Moves Old to New; empty on success, else the reason.
    std::string Move(const TRenamePair& pair);

    TLocationOwner& FOwner;
    std::vector<TRenameEntry> FEntries;
    // Each entry parsed as a backup-aware location (its tags come from its Target).
    std::vector<std::unique_ptr<TBackupFileParts>> FParts;
    std::vector<TRenamePair> FRenamed;
};
