/*
 * Loads text files and splits them into line views, then builds two equally long row lists, one
 * per file, from a list of changes so that the files can be shown side by side. Each row of a
 * TDiffLines stores its kind and number packed together, plus a text reference. The reference is
 * either an index into the shared source file's lines, -1 for no text, or -2-k for the k-th string
 * the list owns itself. Rows that point into the source cost no copy, and AddFrom keeps such rows
 * shared only when both lists have the same source.
 */
#include "diff/DiffLines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Returns an error message, or an empty string on success; File is changed only on success.
std::string LoadTextFile(const std::string& path, TTextFile& file) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "cannot open " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path + " is no file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path + ": " + std::strerror(errno);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return "cannot read " + path;
    std::string bytes = std::move(s).str();
    // Only the first 64 KiB are searched for NUL, so a NUL byte further on is not detected.
    if (std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 64 << 10)) != nullptr)
        return path + " looks like a binary file (it holds NUL bytes); only text files are compared";
    file.Path = path;
    file.Bytes = std::move(bytes);
    file.Lines.clear();
    // Lines are views into File.Bytes, so Bytes must not change while the lines are in use.
    const std::string_view all(file.Bytes);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = all.size();
        std::string_view line = all.substr(start, end - start);
        // "a\r\nb\n" gives the lines "a" and "b"; a final newline adds no empty last line, and an
        // empty file gives no lines at all.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        file.Lines.push_back(line);
        start = last ? all.size() : end + 1;
    }
    return {};
}

void TDiffLines::Clear() {
    FRows.clear();
    FOwn.clear();
}

void TDiffLines::SetSource(std::shared_ptr<const TTextFile> source) { FSource = std::move(source); }

void TDiffLines::AddRow(int sourceLine, int number, int kind) {
    // Any negative source line is stored as -1, meaning a row without text.
    FRows.push_back({Pack(kind, number), sourceLine >= 0 ? sourceLine : -1});
}

void TDiffLines::AddText(std::string text, int number, int kind) { InsertText(Count(), std::move(text), number, kind); }

void TDiffLines::InsertText(int index, std::string text, int number, int kind) {
    int32_t ref = -1;
    if (!text.empty()) {
        FOwn.push_back(std::move(text));
        // The first owned string gets reference -2 and the second -3; an empty text is stored as
        // -1 and owns nothing.
        ref = -2 - static_cast<int32_t>(FOwn.size() - 1);
    }
    FRows.insert(FRows.begin() + index, TRow{Pack(kind, number), ref});
}

void TDiffLines::Delete(int index) { FRows.erase(FRows.begin() + index); }

void TDiffLines::AddFrom(const TDiffLines& other, int index) {
    const TRow& r = other.FRows[size_t(index)];
    // A source reference is an index into this list's own source, so it can be copied only when
    // both lists share one; otherwise the text is copied into an owned string.
    if (r.Text >= 0 && other.FSource == FSource) FRows.push_back(r);
    else AddText(std::string(other.Text(index)), other.Number(index), other.Kind(index));
}

std::string_view TDiffLines::Text(int row) const {
    const int32_t t = FRows[size_t(row)].Text;
    // An index past the end of the source, or a missing source, reads as empty text instead of
    // failing.
    if (t >= 0) return FSource && size_t(t) < FSource->Lines.size() ? FSource->Lines[size_t(t)] : std::string_view();
    if (t == -1) return {};
    return FOwn[size_t(-2 - t)];
}

void TDiffLines::SetText(int row, std::string text) {
    TRow& r = FRows[size_t(row)];
    if (text.empty()) {
        r.Text = -1;
        return;
    }
    // A row that already owns its string is overwritten in place; a row that points into the
    // source gets a new owned string, leaving the source untouched.
    if (r.Text <= -2) {
        FOwn[size_t(-2 - r.Text)] = std::move(text);
        return;
    }
    FOwn.push_back(std::move(text));
    r.Text = -2 - static_cast<int32_t>(FOwn.size() - 1);
}

void TDiffLines::SetNumber(int row, int number) {
    TRow& r = FRows[size_t(row)];
    // Only the number changes; Kind(row) carries the kind over into the new packed value.
    r.Packed = Pack(Kind(row), number);
}

// Changes must come in order of Pos1: i is the current line of file 1 and j the current line of
// file 2, and every step adds a row to both lists at once, so they stay the same length. Row
// numbers are 1-based. For files of 3 and 4 lines and one dkAdd at Pos1 2, Pos2 2, Count 1, the
// rows are (1,1), (2,2), (blank,3), (3,4).
void BuildAlignedRows(const std::vector<TDiffChange>& changes, const std::shared_ptr<const TTextFile>& file1,
                      const std::shared_ptr<const TTextFile>& file2, bool diffsOnly, TDiffLines& left,
                      TDiffLines& right) {
    left.Clear();
    right.Clear();
    left.SetSource(file1);
    right.SetSource(file2);
    const int count1 = static_cast<int>(file1->Lines.size());
    if (!diffsOnly) {
        // This is only a capacity estimate: the lines of file 1 plus an eighth of file 2 for added
        // rows.
        left.Reserve(file1->Lines.size() + file2->Lines.size() / 8);
        right.Reserve(file1->Lines.size() + file2->Lines.size() / 8);
    }
    int i = 0, j = 0;
    auto unchangedUpTo = [&](int end) {
        // With diffsOnly, unchanged lines add no rows, but j still moves on by the same count so
        // that the two files stay in step.
        if (diffsOnly) {
            j += end - i;
            i = end;
            return;
        }
        for (; i < end; ++i, ++j) {
            left.AddRow(i, i + 1, rkUnchanged);
            right.AddRow(j, j + 1, rkUnchanged);
        }
    };
    for (const TDiffChange& c : changes) {
        unchangedUpTo(c.Pos1);
        switch (c.Kind) {
            case dkAdd:
                for (int k = 0; k < c.Count; ++k, ++j) {
                    left.AddRow(-1, 0, rkAdded);
                    right.AddRow(j, j + 1, rkAdded);
                }
                // An addition consumes no line of file 1, so i stays at Pos1 while j moves past
                // the added lines.
                i = c.Pos1;
                j = c.Pos2 + c.Count;
                break;
            case dkModify:
                for (int k = 0; k < c.Count; ++k) {
                    left.AddRow(c.Pos1 + k, c.Pos1 + k + 1, rkModified);
                    // The right-hand numbering starts at j, which the step before has brought to
                    // Pos2.
                    right.AddRow(j + k, j + k + 1, rkModified);
                }
                i = c.Pos1 + c.Count;
                j = c.Pos2 + c.Count;
                break;
            case dkDelete:
                for (int k = 0; k < c.Count; ++k) {
                    left.AddRow(c.Pos1 + k, c.Pos1 + k + 1, rkDeleted);
                    right.AddRow(-1, 0, rkDeleted);
                }
                // A deletion consumes lines of file 1 only, so j stays where it is.
                i = c.Pos1 + c.Count;
                break;
        }
    }
    // This emits the unchanged lines after the last change; the last of them pairs file 1's final
    // line with file 2's final line.
    unchangedUpTo(count1);
}

// "abcX" against "abcY" gives begin 3 and ends 4 and 4. For "é" (C3 A9) against "è" (C3 A8), the
// shared prefix stops at byte 1, which is a continuation byte, so begin moves back to 0 and both
// whole characters are marked.
TDifferingSpan DifferingSpan(std::string_view a, std::string_view b) {
    size_t begin = 0;
    const size_t shorter = std::min(a.size(), b.size());
    while (begin < shorter && a[begin] == b[begin]) ++begin;
    // A character of several bytes is marked whole.
    while (begin > 0 && begin < a.size() && (static_cast<unsigned char>(a[begin]) & 0xC0) == 0x80) --begin;
    size_t endA = a.size(), endB = b.size();
    // The common suffix is never allowed to overlap the common prefix, so a repeated character is
    // counted only once.
    while (endA > begin && endB > begin && a[endA - 1] == b[endB - 1]) {
        --endA;
        --endB;
    }
    while (endA < a.size() && (static_cast<unsigned char>(a[endA]) & 0xC0) == 0x80) ++endA;
    while (endB < b.size() && (static_cast<unsigned char>(b[endB]) & 0xC0) == 0x80) ++endB;
    return {begin, endA, endB};
}
