// Moves and renames in the source repeated in the destination (MoveRenameDest): the
// entries of the last sync that are gone, matched with the new ones.
//
// Folders are matched by the likeness of their contents, files by equal information
// (date, size, attributes) or, failing that, an equal name. Ambiguity is never guessed
// at: two candidates give a warning and no move. Rules of this implementation:
// - A file is moved only when the destination's old copy holds the new source file's
//   bytes (both are local files here), so equal information never pairs two different
//   files; an unconfirmed match is left to the normal comparison.
// - Nothing is moved onto an existing destination entry.
// - A moved file's versions (its backups and backup archive) follow it to its new name.
#include "sync/FileSyncMgr.h"
#include "sync/SyncPass.h"

#include "diff/DiffMgr.h"
#include "diff/DiffUnit.h"
#include "search/FindFiles.h"
#include "sync/SyncDocument.h"
#include "sync/SyncPreview.h"

#include "common/SafeFile.h"
#include "common/Streams.h"
#include "common/SysUtils.h"
#include "locations/BackupFileParts.h"

#include <algorithm>
#include <optional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>


struct TSyncMoveEntry {
    std::string Name;  // a source location as listed (folders end with "/")
    std::string InfoHex;
    TFileInfoRec Info;
    bool Folder = false;
    int Depth = 0;
    bool Processed = false;
};

namespace {

using TMoveEntry = TSyncMoveEntry;

int DepthOf(const std::string& name) {
    int n = static_cast<int>(std::count(name.begin(), name.end(), '/'));
    return !name.empty() && name.back() == '/' ? n - 1 : n;
}

// The folder an entry is listed in ("/a/b/" for "/a/b/c.txt" and for "/a/b/c/").
std::string ParentOf(const std::string& name) {
    const size_t end = !name.empty() && name.back() == '/' ? name.size() - 1 : name.size();
    return name.substr(0, name.rfind('/', end - 1) + 1);
}

std::string LeafOf(const std::string& name) { return name.substr(ParentOf(name).size()); }

std::string Extension(const std::string& name) {
    const std::string leaf = LeafOf(name);
    const size_t dot = leaf.rfind('.');
    return dot == std::string::npos ? std::string() : LowerCase(leaf.substr(dot));
}

// The share of lines inside changed ranges, of the longer list; 0 when either is empty.
double Ratio(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return 0.0;
    std::vector<std::string_view> la(a.begin(), a.end()), lb(b.begin(), b.end());
    TDiff diff;
    if (!diff.CompareLines(la, lb, true, false)) return 1.0;
    int changed = 0;
    for (const TDiffChange& c : diff.Changes()) changed += c.Count;
    return double(changed) / double(std::max(a.size(), b.size()));
}

void Sort(std::vector<TMoveEntry>& list, bool deepestFirst) {
    std::stable_sort(list.begin(), list.end(), [deepestFirst](const TMoveEntry& x, const TMoveEntry& y) {
        if (x.Folder != y.Folder) return x.Folder;
        if (x.Depth != y.Depth) return deepestFirst ? x.Depth > y.Depth : x.Depth < y.Depth;
        return CompareText(x.Name, y.Name) < 0;
    });
}

}  // namespace

bool TFileSyncMgr::DetectMovedFiles(TPass& pass) {
    TSyncProfile& p = *FProfile;
    if (p.HistoryFiles.Empty() || pass.SrcList->Empty() || !FSourceLocal || !(FDestLocal || FDestFtp)) return false;
    FPrompter.ShowStatus("Checking for moved files and directories...");
    // The difference of the two lists (names compared ignoring case).
    std::unordered_set<std::string> now, before;
    for (int k = 0; k < pass.SrcList->Count(); ++k) now.insert(LowerCase((*pass.SrcList)[k]));
    for (int k = 0; k < p.HistoryFiles.Count(); ++k) before.insert(LowerCase(p.HistoryFiles[k]));
    std::vector<TMoveEntry> deleted, added;
    auto entry = [](const std::string& name, const std::string& hex) {
        TMoveEntry e;
        e.Name = name;
        e.InfoHex = hex;
        e.Info = TFileInfoRec::FromHex(hex).value_or(TFileInfoRec());
        e.Folder = e.Info.IsFolder() || (!name.empty() && name.back() == '/');
        e.Depth = DepthOf(name);
        return e;
    };
    for (int k = 0; k < p.HistoryFiles.Count(); ++k)
        if (!now.count(LowerCase(p.HistoryFiles[k])) && p.HistoryFiles[k].size() > FSourceRoot.size())
            deleted.push_back(entry(p.HistoryFiles[k], k < p.HistoryFileInfo.Count() ? p.HistoryFileInfo[k] : ""));
    for (int k = 0; k < pass.SrcList->Count(); ++k)
        if (!before.count(LowerCase((*pass.SrcList)[k])) && (*pass.SrcList)[k].size() > FSourceRoot.size())
            added.push_back(entry((*pass.SrcList)[k], k < pass.SrcInfos->Count() ? (*pass.SrcInfos)[k] : ""));
    if (deleted.empty() || added.empty()) return false;
    Sort(added, false);
    Sort(deleted, true);  // folders deepest first, then files
    if (MovesPreview && !PreviewMoves(pass, deleted, added)) return false;

    // The entries of each folder, by folder (ignoring case).
    auto byFolder = [](const std::vector<TMoveEntry>& list) {
        std::map<std::string, std::vector<const TMoveEntry*>> out;
        for (const TMoveEntry& e : list) out[LowerCase(ParentOf(e.Name))].push_back(&e);
        return out;
    };
    const auto deletedIn = byFolder(deleted);
    const auto addedIn = byFolder(added);
    // File names of the added entries, for the name match.
    std::unordered_map<std::string, std::vector<size_t>> addedByLeaf;
    for (size_t g = 0; g < added.size(); ++g)
        if (!added[g].Folder) addedByLeaf[LowerCase(LeafOf(added[g].Name))].push_back(g);

    bool movedAny = false;
    std::vector<std::pair<size_t, size_t>> folderPairs;  // (deleted, added)
    bool pairsDone = false;
    for (size_t d = 0; d < deleted.size() && FEngine.Continue(); ++d) {
        TMoveEntry& old = deleted[d];
        if (old.Processed) continue;
        if (old.Folder) {
            // The folder whose contents, seen at the old place, are most like the old ones.
            std::vector<std::string> a, ai;
            if (auto it = deletedIn.find(LowerCase(old.Name)); it != deletedIn.end())
                for (const TMoveEntry* e : it->second) a.push_back(e->Name), ai.push_back(e->InfoHex);
            double best = 10000.0;
            size_t bestIndex = added.size();
            bool tie = false;
            for (size_t g = 0; g < added.size(); ++g) {
                if (!added[g].Folder || added[g].Processed) continue;
                std::vector<std::string> b, bi;
                if (auto it = addedIn.find(LowerCase(added[g].Name)); it != addedIn.end())
                    for (const TMoveEntry* e : it->second)
                        b.push_back(old.Name + e->Name.substr(added[g].Name.size())), bi.push_back(e->InfoHex);
                if (a.empty() || b.empty()) continue;  // an empty folder says nothing
                const double score = Ratio(a, b) + Ratio(ai, bi);
                if (score < best)
                    best = score, bestIndex = g, tie = false;
                else if (score == best)
                    tie = true;
            }
            if (best < 1.0 && tie) {
                // Two folders alike: no guess.
                Log(liInformation, "Warning - 2 directories have the same contents as " + old.Name +
                                       ".  Cannot determine proper move/rename of destination.");
                FStats.WarningCount++;
            } else if (best < 1.0) {
                folderPairs.emplace_back(d, bestIndex);
            }
            continue;
        }
        if (!pairsDone) {
            // The folders first, deepest first, before any single file; a pair that its
            // parent folder's pair carries along (d1/sub -> d2/sub under d1 -> d2) is no move
            // of its own, so a folder moves in one piece with everything in it.
            pairsDone = true;
            std::erase_if(folderPairs, [&](const auto& pair) {
                const std::string& from = deleted[pair.first].Name;
                const std::string& to = added[pair.second].Name;
                for (const auto& [pd, pg] : folderPairs) {
                    const std::string& pf = deleted[pd].Name;
                    if (pf.size() < from.size() && from.compare(0, pf.size(), pf) == 0 &&
                        to == added[pg].Name + from.substr(pf.size()))
                        return true;
                }
                return false;
            });
            std::stable_sort(folderPairs.begin(), folderPairs.end(), [&](const auto& x, const auto& y) {
                if (deleted[x.first].Depth != deleted[y.first].Depth) return deleted[x.first].Depth > deleted[y.first].Depth;
                return added[x.second].Depth > added[y.second].Depth;
            });
            for (const auto& [fd, fg] : folderPairs)
                if (!deleted[fd].Processed && !added[fg].Processed && MoveEntry(deleted, fd, added, fg)) movedAny = true;
            folderPairs.clear();
        }
        // Info match: exactly one added entry with the same information and extension.
        std::vector<size_t> byInfo;
        for (size_t g = 0; g < added.size() && byInfo.size() < 2; ++g)
            if (!added[g].Folder && SameText(added[g].InfoHex, old.InfoHex)) byInfo.push_back(g);
        std::optional<size_t> target;
        if (byInfo.size() == 2) {
            Log(liInformation, "Warning - 2 files have the same File Date/Time/Size Info. 1=" +
                                   LeafOf(added[byInfo[0]].Name) + ";2=" + LeafOf(added[byInfo[1]].Name) +
                                   "  Cannot determine proper move/rename of destination.");
            FStats.WarningCount++;
        } else if (byInfo.size() == 1 && Extension(added[byInfo[0]].Name) == Extension(old.Name)) {
            target = byInfo[0];
        }
        // Name match: exactly one added file of the same name.
        if (!target && byInfo.size() != 2) {
            if (auto it = addedByLeaf.find(LowerCase(LeafOf(old.Name))); it != addedByLeaf.end()) {
                if (it->second.size() >= 2) {
                    Log(liInformation, "Warning - 2 files have the same File Name. 1=" + added[it->second[0]].Name +
                                           ";2=" + added[it->second[1]].Name +
                                           ".  Cannot determine proper move/rename of destination.");
                    FStats.WarningCount++;
                } else {
                    target = it->second[0];
                }
            }
        }
        if (target && !added[*target].Processed && MoveEntry(deleted, d, added, *target)) movedAny = true;
    }
    // Folder pairs when no file followed: carried out as well.
    for (const auto& [fd, fg] : folderPairs)
        if (!deleted[fd].Processed && !added[fg].Processed && MoveEntry(deleted, fd, added, fg)) movedAny = true;
    return movedAny;
}

bool TFileSyncMgr::MoveEntry(std::vector<TSyncMoveEntry>& deleted, size_t d, std::vector<TSyncMoveEntry>& added,
                             size_t g) {
    TMoveEntry& old = deleted[d];
    TMoveEntry& now = added[g];
    const std::string oldDest = DestName(old.Name, old.Info), newDest = DestName(now.Name, now.Info);
    old.Processed = true;
    if (oldDest.size() <= FDestRoot.size() || newDest.size() <= FDestRoot.size() || oldDest == newDest) return false;
    // Never onto something that is there, never to other content. (On a server, only where
    // it says so for certain.)
    if (FDestFtp) {
        TFileInfoRec info;
        if (FtpDestLookup(newDest, info) != 0 || FtpDestLookup(oldDest, info) != 1) return false;
        if (!old.Folder && !FtpDestAsLeft(oldDest, info)) return false;  // changed there: compared as usual
    } else if (FEngine.EntryExists(newDest) || !FEngine.EntryExists(oldDest)) {
        return false;
    }
    if (!old.Folder && !SameContents(now.Name, oldDest)) {
        Log(liInformation, "Not moved: " + oldDest + " does not hold what " + now.Name +
                               " holds, though their dates and sizes match.  It is compared as usual.");
        return false;
    }
    TCopyResult r;
    if (FDestFtp) {
        try {
            auto from = CreateParts(&FEngine, oldDest), to = CreateParts(&FEngine, newDest);
            from->URLMoveTo(*to, 0, r);
        } catch (const std::exception& ex) {
            Log(liInformation, "Not moved: " + oldDest + " (" + ex.what() + ").  It is compared as usual.");
            return false;
        }
    } else {
        FEngine.MoveLocation(oldDest, newDest, r, 0);
    }
    if (FDestFtp) ForgetFtpFolders();  // the server's folders changed
    if (r.Files == 0 && r.Folders == 0) return false;
    FStats.FilesMoved += r.Files;
    FStats.FoldersMoved += r.Folders;
    FStats.FoldersCreated += r.CreatedFolders;
    now.Processed = true;
    Log(liFileCopied, "Moved " + oldDest + " to " + newDest);
    if (FDestFtp) {
        // What the syncs left there moved along (a rename keeps a file's date; a moved file
        // is listed again at the end of the pass all the same, as a written one is).
        std::vector<std::pair<std::string, TDestRecord>> moved;
        for (auto it = FDestRecords.begin(); it != FDestRecords.end();)
            if (it->first == oldDest || (r.Folders > 0 && it->first.compare(0, oldDest.size(), oldDest) == 0)) {
                moved.emplace_back(newDest + it->first.substr(oldDest.size()), it->second);
                it = FDestRecords.erase(it);
            } else {
                ++it;
            }
        for (auto& [name, record] : moved) FDestRecords[name] = record;
        if (!old.Folder) FUploaded.emplace_back(newDest, now.Info);
    }
    TSyncProfile& p = *FProfile;
    if (r.Folders > 0) {
        // The history and the gone entries below the folder take its new path.
        for (int k = 0; k < p.HistoryFiles.Count(); ++k) {
            const std::string& h = p.HistoryFiles[k];
            if (h.compare(0, old.Name.size(), old.Name) == 0) p.HistoryFiles.SetString(k, now.Name + h.substr(old.Name.size()));
        }
        for (TMoveEntry& e : deleted)
            if (e.Name.compare(0, old.Name.size(), old.Name) == 0) {
                e.Name = now.Name + e.Name.substr(old.Name.size());
                e.Processed = true;
            }
        return true;
    }
    // A file: its history entry follows it, and so do its versions.
    for (int k = 0; k < p.HistoryFiles.Count(); ++k)
        if (p.HistoryFiles[k] == old.Name) {
            p.HistoryFiles.SetString(k, now.Name);
            break;
        }
    TBackupFileParts oldParts(&FEngine);
    oldParts.SetLocation(oldDest);
    if (!oldParts.FindVersions().empty()) {
        TDiffMgr diffs(FEngine);
        if (diffs.MergeHistories(newDest, {oldDest}) > 0)
            Log(liFileBackedUp, "The versions of " + oldDest + " follow it to " + newDest);
    }
    return true;
}

bool TFileSyncMgr::PreviewMoves(TPass& pass, const std::vector<TSyncMoveEntry>& deleted,
                                const std::vector<TSyncMoveEntry>& added) {
    if (DocumentPath.empty()) {
        Error("A preview needs a saved document: profile " + pass.Line + " was not synced.");
        FEngine.Cancel();
        return false;
    }
    const std::string stamp = DocumentPath + "_" + FormatDateTime("yyyy-mm-dd-hh-nn-ss", Now()) + "_";
    auto list = [](const std::vector<TSyncMoveEntry>& entries) {
        TQNStringList names, infos;
        for (const TSyncMoveEntry& e : entries) names.Add(e.Name), infos.Add(e.InfoHex);
        return std::make_pair(names, infos);
    };
    // The same entries grouped by folder, each folder a header line.
    auto grouped = [&](const std::vector<TSyncMoveEntry>& entries) {
        std::map<std::string, std::vector<const TSyncMoveEntry*>> folders;
        for (const TSyncMoveEntry& e : entries) folders[ParentOf(e.Name)].push_back(&e);
        std::string text;
        for (const auto& [folder, items] : folders) {
            const bool below = folder.compare(0, FSourceRoot.size(), FSourceRoot) == 0;
            text += "<" + (below ? pass.Line + folder.substr(FSourceRoot.size()) : folder) + ">\n";
            for (const TSyncMoveEntry* e : items) text += LeafOf(e->Name) + "\n";
        }
        return text;
    };
    const auto [gone, goneInfos] = list(deleted);
    const auto [fresh, freshInfos] = list(added);
    const TSyncProfile& p = *FProfile;
    const std::string deletedFile = stamp + "DeletedFilesFromHistory.txt", addedFile = stamp + "AddedFilesFromNew.txt";
    const std::string deletedMI = stamp + "DeletedFilesFromHistoryMI.txt", addedMI = stamp + "AddedFilesFromNewMI.txt";
    try {
        FPrompter.ShowStatus("Creating Move/Rename Comparison Preview...please wait...");
        const std::string line = pass.Line;
        WriteFileAtomic(deletedFile, PreviewListText(gone, goneInfos, FSourceRoot, line) +
                                         "-----------------------------Original Below--------------------------\n" +
                                         PreviewListText(p.HistoryFiles, p.HistoryFileInfo, FSourceRoot, line));
        WriteFileAtomic(addedFile, PreviewListText(fresh, freshInfos, FSourceRoot, line) +
                                       "-----------------------------Original Below--------------------------\n" +
                                       PreviewListText(*pass.SrcList, *pass.SrcInfos, FSourceRoot, line));
        std::vector<TSyncMoveEntry> reversed(deleted.rbegin(), deleted.rend());
        WriteFileAtomic(deletedMI, grouped(deleted) +
                                       "-----------------------------Reverse Sort Below--------------------------\n" +
                                       grouped(reversed));
        WriteFileAtomic(addedMI, grouped(added) + "-----------------------------Another copy--------------------------\n" +
                                     grouped(added));
    } catch (const std::exception& e) {
        Error("Error creating the Move/Rename Comparison Preview: " + std::string(e.what()));
        FEngine.Cancel();
        return false;
    }
    if (OnCompareFiles) {
        OnCompareFiles(deletedFile, addedFile);
        OnCompareFiles(deletedMI, addedMI);
    }
    if (FPrompter.Ask(TSyncQuestion::PreviewContinue, "Continue?", TMsgDlgType::mtConfirmation,
                      {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != TMsgDlgBtn::mbOK) {
        FEngine.Cancel();
        return false;
    }
    return true;
}
