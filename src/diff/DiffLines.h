// The rows of the text comparison window, without any window: a text file as loaded, the
// row list of one viewer (TDiffLines), the aligned rows of two compared files, and the
// characters that differ within a modified row pair.
#pragma once

#include "diff/DiffUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A text file as the window shows it: its bytes, split into lines at LF (a CR before the
// LF is no part of the line; a last line without LF counts; a final LF makes no empty line).
struct TTextFile {
    TTextFile() = default;
    TTextFile(const TTextFile&) = delete;  // the lines point into its own bytes
    TTextFile& operator=(const TTextFile&) = delete;
    std::string Path;
    std::string Bytes;
    std::vector<std::string_view> Lines;
};
// Loads Path into File; why it cannot be shown (unreadable, or a NUL byte in its first
// 64 KiB: a binary file), or empty.
std::string LoadTextFile(const std::string& path, TTextFile& file);

// Row kinds.
enum TDiffRowKind : int { rkUnchanged = 0, rkAdded = 1, rkModified = 2, rkDeleted = 3 };

// The rows of one viewer: each a text, a kind and a line number (1-based; 0 for a filler),
// packed as kind << 28 | number. A row's text is a line of the viewer's source file, or a
// text of its own (merged or edited rows), or empty.
class TDiffLines {
public:
    void Clear();
    void SetSource(std::shared_ptr<const TTextFile> source);
    const std::shared_ptr<const TTextFile>& Source() const { return FSource; }

    // A row showing line SourceLine (0-based) of the source, or empty for -1.
    void AddRow(int sourceLine, int number, int kind);
    void AddText(std::string text, int number, int kind);
    void InsertText(int index, std::string text, int number, int kind);
    void Delete(int index);
    // Row Index of Other (its text, number and kind).
    void AddFrom(const TDiffLines& other, int index);
    void Reserve(size_t rows) { FRows.reserve(rows); }

    int Count() const { return static_cast<int>(FRows.size()); }
    std::string_view Text(int row) const;
    void SetText(int row, std::string text);
    int Kind(int row) const { return static_cast<int>(FRows[size_t(row)].Packed >> 28); }
    int Number(int row) const { return static_cast<int>(FRows[size_t(row)].Packed & 0x0FFFFFFFu); }
    void SetNumber(int row, int number);
    uint32_t Object(int row) const { return FRows[size_t(row)].Packed; }
    static uint32_t Pack(int kind, int number) {
        return (uint32_t(kind & 15) << 28) | (uint32_t(number) & 0x0FFFFFFFu);
    }

private:
    struct TRow {
        uint32_t Packed;
        int32_t Text;  // >= 0: the source's line; -1: empty; <= -2: own text -2 - i
    };
    std::shared_ptr<const TTextFile> FSource;
    std::vector<TRow> FRows;
    std::vector<std::string> FOwn;
};

// The aligned rows of two compared files (Changes: file 1 against file 2): both lists get
// the same number of rows, row r of one matching row r of the other. With DiffsOnly the
// unchanged stretches are left out.
void BuildAlignedRows(const std::vector<TDiffChange>& changes, const std::shared_ptr<const TTextFile>& file1,
                      const std::shared_ptr<const TTextFile>& file2, bool diffsOnly, TDiffLines& left,
                      TDiffLines& right);

// The characters of A and B that differ: the part between their common beginning and
// their common end, as [Begin, End) of each. Bounded by the lines' lengths.
struct TDifferingSpan {
    size_t Begin = 0, EndA = 0, EndB = 0;
};
TDifferingSpan DifferingSpan(std::string_view a, std::string_view b);
