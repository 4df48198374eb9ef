/*
 * Renames a batch of locations by a regular expression and a template. SetEntries loads the
 * entries and their parts, Plan computes the new names without touching files, and Run asks about
 * each pair and moves it, so SetEntries must come first. Questions and messages go out through the
 * OnAsk and OnMessage callbacks. Each entry and its parts object share an index, and Run updates
 * both after a rename.
 */
#include "sync/BatchRename.h"

#include "common/EngineContract.h"
#include "common/QNRegExpr.h"
#include "common/SafeFile.h"
#include "locations/DirectoryParts.h"
#include "locations/LocationOwner.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>

TBatchRename::TBatchRename(TLocationOwner& owner) : FOwner(owner) {}

TBatchRename::~TBatchRename() = default;

// An empty pattern, or a template that uses $ itself, is returned unchanged and not wrapped.
// Otherwise text before and after the match is captured so the rest of the name survives. Example:
// "foo" with "bar" gives "(.*)foo(.*)" and "${1}bar${2}". "(a)b" has one group, so it becomes
// "(.*)(?:(a)b)(.*)" with the suffix as ${3}.
TRenameWrap TBatchRename::Wrap(const std::string& pattern, const std::string& templ) {
    if (pattern.empty() || templ.find('$') != std::string::npos) return {pattern, templ, false};
    int groups = 0;
    try {
        groups = TQNRegExpr(pattern, Modifiers).SubExprCount();
    } catch (const ERegExpr&) {
        // Wrapped as it stands; matching then names the fault.
    }
    if (groups == 0 && pattern.find('|') == std::string::npos)
        return {"(.*)" + pattern + "(.*)", "${1}" + templ + "${2}", true};
    return {"(.*)(?:" + pattern + ")(.*)", "${1}" + templ + "${" + std::to_string(groups + 2) + "}",
            true};
}

std::string TBatchRename::Question(const TRenamePair& pair) {
    return "Rename \r\n" + pair.Old + "\r\nto\r\n" + pair.New;
}

void TBatchRename::SetEntries(const std::vector<TRenameEntry>& entries) {
    FEntries = entries;
    FParts.clear();
    for (TRenameEntry& entry : FEntries) {
        auto parts = std::make_unique<TBackupFileParts>(&FOwner);
        // Only info text of exactly the record size counts as known. A failing SetLocation is
        // retried with the location alone, and a record the owner found (Time not 0) fills in the
        // missing info.
        const bool known = entry.InfoHex.size() == TFileInfoRec::HexSize;
        try {
            // Any text other than a record makes the owner look the entry up.
            parts->SetLocation(entry.Location, known ? entry.InfoHex : "?");
        } catch (const std::exception&) {
            parts->SetLocation(entry.Location);
        }
        if (!known && parts->Target->Info.Time != 0) entry.InfoHex = parts->Target->Info.ToHex();
        FParts.push_back(std::move(parts));
    }
}

// An empty pattern gives an empty plan, and a pattern that fails to compile throws to the caller.
// Names the substitution leaves unchanged are not planned.
TRenamePlan TBatchRename::Plan(const std::string& pattern, const std::string& templ) {
    TRenamePlan plan;
    if (pattern.empty()) return plan;
    const TRenameWrap wrap = Wrap(pattern, templ);
    TQNRegExpr regex(wrap.Pattern, Modifiers);
    regex.Compile();
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const std::string& old = FEntries[i].Location;
        if (!regex.Exec(old)) continue;
        TURLParts& entry = *FParts[i]->Target;
        const std::string expanded = entry.ExpandEntryTags(wrap.Template, true);
        // A template that needs a date cannot be expanded for an entry without a time. Such an
        // entry goes to Undated instead.
        if (entry.Info.Time == 0 && expanded.find("<dtf:") != std::string::npos) {
            plan.Undated.push_back(old);
            continue;
        }
        // A wrapped pattern takes the whole name at once: one substitution (an empty match
        // at the end would add the template a second time).
        std::string renamed =
            wrap.Wrapped ? old.substr(0, size_t(regex.MatchPos(0) - 1)) + regex.Substitute(expanded) +
                               old.substr(size_t(regex.MatchPos(0) - 1 + regex.MatchLen(0)))
                         : regex.Replace(old, expanded);
        if (renamed != old) plan.Pairs.push_back({old, std::move(renamed), FEntries[i].InfoHex});
    }
    return plan;
}

TRenameAnswer TBatchRename::Ask(const TRenamePair& pair) {
    // With no OnAsk set, the answer is Cancel, so Run skips every remaining pair.
    return OnAsk ? OnAsk(pair, Question(pair)) : TRenameAnswer::Cancel;
}

void TBatchRename::Tell(const std::string& text) {
    if (OnMessage) OnMessage(text);
}

// A vanished source counts as Failed. A target that is invalid, that loses the file name, or that
// already exists counts as Refused.
bool TBatchRename::Check(const TRenamePair& pair, TRenameCounts& counts) {
    if (!FOwner.EntryExists(pair.Old)) {
        Tell(pair.Old + " is not there any more; not renamed.");
        ++counts.Failed;
        return false;
    }
    std::unique_ptr<TURLParts> from = CreateParts(&FOwner, pair.Old, pair.InfoHex);
    std::unique_ptr<TURLParts> to = CreateParts(&FOwner, pair.New);
    if (!to->IsValid() || (to->Name.empty() && !from->Name.empty())) {
        Tell(pair.New + " is no valid name for the file " + pair.Old + "; not renamed.");
        ++counts.Refused;
        return false;
    }
    if (FOwner.EntryExists(pair.New)) {
        Tell(pair.New + " is there already; " + pair.Old + " not renamed.");
        ++counts.Refused;
        return false;
    }
    return true;
}

// Returns an empty string on success, otherwise the reason; an exception's text becomes the
// reason. The target's container is created first.
std::string TBatchRename::Move(const TRenamePair& pair) {
    try {
        std::unique_ptr<TURLParts> from = CreateParts(&FOwner, pair.Old, pair.InfoHex);
        std::unique_ptr<TURLParts> to = CreateParts(&FOwner, pair.New);
        if (!to->ContainerExists()) to->ForceContainerToExist();
        // A local file is renamed only while the new name is free, at the very moment of the
        // rename: a file that appeared there since the question is never replaced.
        if (IsLocalAbsolutePath(pair.Old) && IsLocalAbsolutePath(pair.New)) {
            if (::renameat2(AT_FDCWD, pair.Old.c_str(), AT_FDCWD, pair.New.c_str(), RENAME_NOREPLACE) == 0) {
                FOwner.ShowStatus("Moved " + pair.Old + " to " + pair.New, llProgress, true);
                return {};
            }
            if (errno == EEXIST) return pair.New + " is there already";
            // EXDEV, EINVAL and ENOSYS fall through to the general move below, and any other error
            // ends the move.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return SysErrorMessage(errno);
        }
        if (FOwner.EntryExists(pair.New)) return pair.New + " is there already";
        TCopyResult result;
        from->URLMoveTo(*to, 1, result);
        // Success is judged by anything having moved at all.
        if (result.Files + result.Folders > 0) return {};
        return "the move did not take place (the log says why)";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Check runs before the question, so refused pairs are never asked about. Once YesToAll is
// answered, no further questions are asked, and after Cancel every later pair counts as Skipped. A
// renamed entry gets its new location and parts, so a later pair naming the same old location
// fails Check.
TRenameCounts TBatchRename::Run(const std::vector<TRenamePair>& plan) {
    TRenameCounts counts;
    FRenamed.clear();
    TRenameAnswer answer = TRenameAnswer::No;
    for (const TRenamePair& pair : plan) {
        if (answer == TRenameAnswer::Cancel || pair.New == pair.Old) {
            ++counts.Skipped;
            continue;
        }
        if (!Check(pair, counts)) continue;
        if (answer != TRenameAnswer::YesToAll) answer = Ask(pair);
        if (answer != TRenameAnswer::Yes && answer != TRenameAnswer::YesToAll) {
            ++counts.Skipped;
            continue;
        }
        if (std::string error = Move(pair); !error.empty()) {
            Tell("Error renaming " + pair.Old + " to " + pair.New + ": " + error);
            ++counts.Failed;
            continue;
        }
        ++counts.Renamed;
        FRenamed.push_back(pair);
        for (size_t i = 0; i < FEntries.size(); ++i)
            if (FEntries[i].Location == pair.Old) {
                FEntries[i].Location = pair.New;
                FParts[i]->SetLocation(pair.New, FEntries[i].InfoHex);
            }
    }
    return counts;
}
