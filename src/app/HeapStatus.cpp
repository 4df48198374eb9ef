/*
 * Takes heap snapshots from /proc/self/statm and glibc's mallinfo2, or from sanitizer counters
 * when those replace the allocator. It writes a snapshot as a fixed-width hex line and parses it
 * back, and formats the values in decimal for display. HeapLogToText and HeapLogFromText store and
 * restore the log as all messages followed by all figure lines.
 */
#include "app/HeapStatus.h"

#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

// A build with a sanitizer has its allocator instead of glibc's (whose figures then stay
// 0): its counters stand in where they are linked.
extern "C" {
// Weak declarations: each address is null unless a sanitizer runtime provides it, and the code
// tests them before any call.
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
size_t __sanitizer_get_heap_size() __attribute__((weak));
size_t __sanitizer_get_free_bytes() __attribute__((weak));
size_t __sanitizer_get_unmapped_bytes() __attribute__((weak));
}

namespace {

// Larger values are clamped, so each cell keeps nine characters, which ParseHeapLine requires.
constexpr uint64_t MaxShown = 0xFFFFFFFFFull;  // nine hexadecimal digits

}  // namespace

THeapSnapshot TakeHeapSnapshot() {
    THeapSnapshot s;
    uint64_t size = 0, resident = 0;
    {
        std::ifstream statm("/proc/self/statm");
        // statm gives the program's size and resident set in pages; a failed read leaves both at
        // 0.
        statm >> size >> resident;
    }
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // Pages become bytes; for example, 25000 pages of 4096 bytes give 102400000.
    size *= page;
    resident *= page;
    const struct mallinfo2 mi = ::mallinfo2();
    // Subtraction stops at 0 instead of wrapping around.
    auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    s.Figures = {size,
                 minus(size, resident),
                 resident,
                 mi.uordblks + mi.hblkhd,
                 mi.fordblks,
                 mi.fsmblks,
                 minus(mi.fordblks, mi.fsmblks),
                 mi.keepcost,
                 minus(mi.arena, mi.uordblks + mi.fordblks),
                 0,
                 0};
    // The sanitizer counters replace glibc's figures only when all four are linked and glibc
    // reports no arena.
    if (__sanitizer_get_current_allocated_bytes && __sanitizer_get_heap_size && __sanitizer_get_free_bytes &&
        __sanitizer_get_unmapped_bytes && mi.arena == 0) {
        const uint64_t allocated = __sanitizer_get_current_allocated_bytes();
        const uint64_t free = __sanitizer_get_free_bytes();
        s.Figures[3] = allocated;
        s.Figures[4] = free;
        s.Figures[5] = 0;
        s.Figures[6] = free;
        s.Figures[7] = __sanitizer_get_unmapped_bytes();
        s.Figures[8] = minus(__sanitizer_get_heap_size(), allocated + free);
    }
    return s;
}

std::string FormatHeapLine(const THeapSnapshot& s) {
    std::string line;
    char cell[32];
    for (uint64_t v : s.Figures) {
        // Each value is right-aligned in nine columns of upper-case hex; 4096 gives "     1000".
        std::snprintf(cell, sizeof cell, "%9llX", static_cast<unsigned long long>(v > MaxShown ? MaxShown : v));
        line += cell;
    }
    return line;
}

std::optional<THeapSnapshot> ParseHeapLine(const std::string& line) {
    // Spaces count as zero digits, so "     1000" reads back as 0x1000 = 4096; any other character
    // rejects the line.
    if (line.size() != 9 * THeapSnapshot::FigureCount) return std::nullopt;
    THeapSnapshot s;
    for (int i = 0; i < THeapSnapshot::FigureCount; ++i) {
        uint64_t v = 0;
        for (char c : line.substr(size_t(i) * 9, 9)) {
            int d;
            if (c == ' ') d = 0;
            else if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else return std::nullopt;
            v = v * 16 + uint64_t(d);
        }
        s.Figures[size_t(i)] = v;
    }
    return s;
}

std::string FormatHeapValues(const THeapSnapshot& s) {
    char text[512];
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    // Six values on the first line and five on the second.
    std::snprintf(text, sizeof text, "%9llu%18llu%18llu%18llu%18llu%18llu\n%18llu%18llu%18llu%18llu%18llu",
                  u(s.TotalAddrSpace()), u(s.TotalCommitted()), u(s.TotalFree()), u(s.FreeBig()), u(s.Overhead()),
                  u(s.LiveAllocations()), u(s.TotalUncommitted()), u(s.TotalAllocated()), u(s.FreeSmall()),
                  u(s.Unused()), u(s.HeapErrorCode()));
    return text;
}

std::string HeapLogToText(const std::vector<std::string>& messages, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& m : messages) text += m + "\n";
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Splits on '\n' and strips a trailing '\r'. A final newline adds no empty line. The first half
// becomes messages and the rest figure lines, so six lines give three and three, and with an odd
// count the extra line goes to the lines.
std::pair<std::vector<std::string>, std::vector<std::string>> HeapLogFromText(const std::string& text) {
    std::vector<std::string> all;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        all.push_back(std::move(line));
        start = end + 1;
    }
    const size_t half = all.size() / 2;
    return {std::vector<std::string>(all.begin(), all.begin() + long(half)),
            std::vector<std::string>(all.begin() + long(half), all.end())};
}
