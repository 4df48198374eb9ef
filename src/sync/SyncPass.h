// One pass of the sync engine over a profile: what its steps share. Private to the engine's
// own sources.
#pragma once

#include "sync/FileSyncMgr.h"

#include "common/QNStringList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TFileSyncMgr::TPass {
    int Index = 0;
    std::string Line, Source, Dest;
    uint8_t Flags = 0;             // the search flags of the source
    std::string SrcName, DstName;  // the listings' sections in the work and destination stores
    bool RootThere = false;        // the source root is a folder
    bool Complete = false;         // the source search looked at everything
    const TQNStringList* SrcList = nullptr;
    const TQNStringList* SrcInfos = nullptr;
    const TQNStringList* DstList = nullptr;
    const TQNStringList* DstInfos = nullptr;
    // Keys point into the destination listing, which stays as it is for the rest of the pass.
    std::unordered_map<std::string_view, int> DestIndex;
    std::vector<int> Order;           // the source entries to process, in folded-name order
    std::vector<std::string> Folded;  // their folded names (by source index)
    std::vector<int> HistoryOf;       // the history entry of each source entry, or -1
};
