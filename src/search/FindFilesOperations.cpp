// The search engine's operations on what a search listed: a folder deleted as far as its
// listings go, and locations pasted into a folder.
#include "search/FindFiles.h"

#include "common/EngineContract.h"
#include "common/SysUtils.h"
#include "locations/DirectoryParts.h"

#include <algorithm>

std::pair<std::string, std::string> TFindFiles::SplitFoldersAndMasks(const std::string& locations) {
    std::string folders, masks, firstMask;
    bool sameMask = true;
    const std::vector<std::string> parts = SplitAtRuns(locations, false);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& l = parts[i];
        const size_t cut = l.rfind('/') == std::string::npos ? 0 : l.rfind('/') + 1;
        const std::string mask = l.substr(cut);
        if (i == 0) firstMask = mask;
        sameMask = sameMask && mask == firstMask;
        folders += (i ? "||" : "") + l.substr(0, cut);
        masks += (i ? "||" : "") + mask;
    }
    return {folders, sameMask ? firstMask : masks};
}

bool TFindFiles::DeleteListedFolder(TQNMemIniFile& store, const std::string& folder, TCopyResult& result) {
    TQNStringList files;
    std::vector<std::string> folders;
    // Takes every listed section whose name starts with folder and ends in "/", and every
    // non-folder entry in them as a full path.
    for (int s = 0; s < store.SectionCount(); ++s) {
        const std::string& name = store.SectionName(s);
        if (!name.starts_with(folder) || !name.ends_with('/')) continue;
        folders.push_back(name);
        const TQNStringList& entries = store.SectionLines(s);
        for (int i = 0; i < entries.Count(); ++i)
            if (!entries[i].ends_with('/')) files.Add(name + entries[i]);
    }
    DeleteList(files, false, result, true, true);
    // Files go first, then folders longest name first, so each child is removed before its parent.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders) {
        if (!Continue()) break;
        if (DeleteFolder(WithoutTrailingSlash(f), true)) ++result.CreatedFolders;
    }
    // Listings are erased only when the folder no longer exists; otherwise the store is left as it
    // was.
    if (EntryExists(folder)) return false;
    for (const std::string& f : folders) EraseListing(&store, f);
    return true;
}

namespace {

// The outcome of one source of a paste.
enum class TPasted { Whole, Refused, Partly };

}  // namespace

// Each source is pasted in turn until Continue returns false; Done counts sources pasted whole and
// Files the files copied or moved.
TFindFiles::TPasteResult TFindFiles::PasteInto(const std::vector<std::string>& sources, const std::string& dest,
                                               bool move) {
    TPasteResult out;
    auto refuse = [this](const std::string& text) { ShowStatus(text, llWarning, true); };
    // A folder whole: in one step where the file system allows it, else file by file, its
    // source going (for a move) only once every copy is there.
    auto pasteFolder = [&](const std::string& source, const std::string& to) {
        if (to == source) return refuse("Not pasted: " + source + " is in that folder already."), TPasted::Refused;
        // A target inside the source is refused: pasting "/a/" into "/a/b/" would aim at
        // "/a/b/a/".
        if (to.starts_with(source)) return refuse("Not pasted: " + source + " cannot go into itself."), TPasted::Refused;
        if (EntryExists(to)) return refuse("Not pasted: " + to + " is there already."), TPasted::Refused;
        // Between local paths a move is tried as a single MoveLocation, judged done when a folder
        // was moved; otherwise it falls through to copying.
        if (move && IsLocalAbsolutePath(source) && IsLocalAbsolutePath(to)) {
            TCopyResult moved;
            MoveLocation(source, to, moved, 1);
            if (moved.Folders > 0) return TPasted::Whole;
        }
        TQNMemIniFile scratch;
        const TQNStringList& found =
            FindFiles("*", source, false, nullptr, "PasteFiles", "", "", &scratch, fsRecurse | fsFolders);
        const TQNStringList* infos = scratch.FindSection("PasteFiles\"FileInfo");
        bool complete = !LastSearchIncomplete();
        TQNStringList copied;
        // The destination folder is made first, so an empty source folder still arrives.
        CreateParts(this, to)->ForceContainerToExist();
        for (int i = 0; i < found.Count() && Continue(); ++i) {
            const std::string& from = found[i];
            if (!from.starts_with(source)) continue;
            // Example: source "/a/x/" and to "/d/x/" map "/a/x/s/f.txt" to "/d/x/s/f.txt".
            const std::string target = to + from.substr(source.size());
            try {
                if (from.ends_with('/')) {
                    CreateParts(this, target)->ForceContainerToExist();
                    continue;
                }
                TFileInfoRec info;
                // Info that does not decode gives a default record.
                if (infos && i < infos->Count()) info = TFileInfoRec::FromHex((*infos)[i]).value_or(TFileInfoRec{});
                TCopyResult result;
                CopyLocation(from, target, result, 1, info);
                out.Files += result.Files;
                // A copy of no files counts as incomplete.
                if (result.Files > 0) copied.Add(from);
                else complete = false;
            } catch (const std::exception& e) {
                refuse("Not pasted: " + from + ": " + e.what());
                complete = false;
            }
        }
        // An incomplete or cancelled paste deletes nothing, and its Partly result is not counted
        // in Done.
        if (!complete || !Continue()) {
            refuse("Not all of " + source + " could be copied" + (move ? ": it stays where it was." : "."));
            return TPasted::Partly;
        }
        if (move) {
            TCopyResult deleted;
            // Only files actually copied are deleted, then empty folders under the source are
            // removed.
            DeleteList(copied, true, deleted, false, true);
            RemoveEmptyFolders(source, nullptr, true);
        }
        return TPasted::Whole;
    };
    auto pasteFile = [&](const std::string& source) {
        std::string to = dest + source.substr(source.rfind('/') + 1);
        if (to == source && move) return refuse("Not moved: " + source + " is in that folder already."), TPasted::Refused;
        // A copy onto itself takes the file's next backup name instead; a move onto itself is
        // refused above.
        if (to == source) {
            // Onto itself: the copy becomes the file's next backup.
            TBackupFileParts parts(this);
            parts.SetLocation(source);
            to = parts.GetBackupName(true);
        } else if (EntryExists(to)) {
            return refuse("Not pasted: " + to + " is there already."), TPasted::Refused;
        }
        TFileInfoRec info;
        // The source's info is found so the copy can carry it.
        FindOne(source, info);
        TCopyResult result;
        try {
            if (move) {
                auto from = CreateParts(this, source), target = CreateParts(this, to);
                from->URLMoveTo(*target, 1, result);
            } else {
                CopyLocation(source, to, result, 1, info);
            }
        } catch (const std::exception& e) {
            return refuse("Not pasted: " + source + ": " + e.what()), TPasted::Refused;
        }
        out.Files += result.Files;
        // A paste that moved or copied no files counts as refused.
        return result.Files > 0 ? TPasted::Whole : TPasted::Refused;
    };
    for (const std::string& source : sources) {
        if (!Continue()) break;
        const std::string name = WithoutTrailingSlash(source);
        // The trailing "/" is dropped only to find the folder's last name, which becomes a new
        // folder in dest.
        const TPasted pasted = source.ends_with('/')
                                   ? pasteFolder(source, dest + name.substr(name.rfind('/') + 1) + "/")
                                   : pasteFile(source);
        if (pasted == TPasted::Whole) ++out.Done;
    }
    return out;
}
