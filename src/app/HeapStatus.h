// The process's memory figures as the heap monitor shows them, and the text forms it keeps
// them in.
//
// A snapshot holds eleven figures, in this order (glibc's allocator through mallinfo2, and
// the process's sizes from /proc/self/statm where the allocator has no counterpart):
//
//   0  total address space    the process's virtual size (statm: size)
//   1  total uncommitted      virtual size less resident size
//   2  total committed        the resident size (statm: resident)
//   3  total allocated        bytes in use: arenas (uordblks) and mmapped blocks (hblkhd)
//   4  total free             free bytes in the arenas (fordblks)
//   5  free in small blocks   free bytes in fast bins (fsmblks)
//   6  free in big blocks     the other free bytes (fordblks - fsmblks)
//   7  unused                 the releasable top of the main arena (keepcost)
//   8  overhead               the arenas' bytes neither in use nor free (arena - uordblks -
//                             fordblks; 0 with glibc's bookkeeping)
//   9  heap error code        0 (glibc keeps none)
//  10  live allocations       0 (glibc keeps no count); free chunks are not shown
//
// In a build with a sanitizer, whose allocator replaces glibc's, the sanitizer's counters
// stand in: allocated, free (all of it "big"), unmapped as unused, and the rest of its heap
// as overhead.
//
// The figures line: each figure as upper-case hexadecimal right-aligned in 9 characters;
// a figure that needs more digits (a sanitizer's address space) shows as FFFFFFFFF, so
// that every line keeps its columns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct THeapSnapshot {
    static constexpr int FigureCount = 11;
    std::array<uint64_t, FigureCount> Figures{};
    uint64_t TotalAddrSpace() const { return Figures[0]; }
    uint64_t TotalUncommitted() const { return Figures[1]; }
    uint64_t TotalCommitted() const { return Figures[2]; }
    uint64_t TotalAllocated() const { return Figures[3]; }
    uint64_t TotalFree() const { return Figures[4]; }
    uint64_t FreeSmall() const { return Figures[5]; }
    uint64_t FreeBig() const { return Figures[6]; }
    uint64_t Unused() const { return Figures[7]; }
    uint64_t Overhead() const { return Figures[8]; }
    uint64_t HeapErrorCode() const { return Figures[9]; }
    uint64_t LiveAllocations() const { return Figures[10]; }
};

// The figures now.
THeapSnapshot TakeHeapSnapshot();

// The figures line ("%9X" eleven times).
std::string FormatHeapLine(const THeapSnapshot& s);
// A figures line read back: blanks count as "0", every figure from its 9 columns; nullopt
// when the line is no figures line.
std::optional<THeapSnapshot> ParseHeapLine(const std::string& line);
// The figures in decimal in the two rows under the window's captions: total address space,
// total committed, total free, free big, overhead, live allocations; then total
// uncommitted, total allocated, free small, unused, heap error code.
std::string FormatHeapValues(const THeapSnapshot& s);

// The clipboard text of a log: the messages, then the figures lines, one a line.
std::string HeapLogToText(const std::vector<std::string>& messages, const std::vector<std::string>& lines);
// Such a text read back: its N lines split into the first N/2 (messages) and the rest.
std::pair<std::vector<std::string>, std::vector<std::string>> HeapLogFromText(const std::string& text);
