/*
 * Turns a preview list into text, one line per entry: the entry's record as display text, then its
 * location with the root rewritten to the profile line. That text is written to the file in one
 * replacement. The case-blind replacement lets lists taken from folders with differently cased
 * roots still line up.
 */
#include "sync/SyncPreview.h"

#include "common/SafeFile.h"
#include "locations/URLParts.h"
#include "search/FindFiles.h"

#include <cctype>

namespace {

// Source with every occurrence of Find, compared ignoring ASCII case, replaced.
std::string ReplaceIgnoringCase(const std::string& source, const std::string& find, const std::string& with) {
    // An empty key would match again at the same position forever, so the source comes back
    // unchanged.
    if (find.empty()) return source;
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The search runs on lowercased copies, but text is copied from the original, so unmatched
    // parts keep their case; positions agree because tolower maps each char to one char. Source
    // "C:/Data/x", find "c:/data", with "D:/Y" gives "D:/Y/x".
    const std::string folded = lower(source), key = lower(find);
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = folded.find(key, at)) != std::string::npos; at = hit + key.size())
        out.append(source, at, hit - at).append(with);
    return out.append(source, at, std::string::npos);
}

}  // namespace

std::string PreviewFileName(const std::string& documentPath, TDateTime time, const std::string& kind) {
    return documentPath + "_" + FormatDateTime("yyyy-mm-dd-hh-nn-ss", time) + "_" + kind + "File.txt";
}

std::string PreviewListText(const TQNStringList& names, const TQNStringList& infos, const std::string& root,
                            const std::string& line) {
    std::string text;
    for (int i = 0; i < names.Count(); ++i) {
        // An entry with no info (a shorter info list) or unreadable hex still gets a line, using a
        // default record's text.
        const auto info = i < infos.Count() ? TFileInfoRec::FromHex(infos[i]) : std::nullopt;
        text += FormatInfo(info ? *info : TFileInfoRec{});
        text += ' ';
        text += ReplaceIgnoringCase(names[i], root, line);
        text += '\n';
    }
    return text;
}

void WritePreviewList(const std::string& path, const TQNStringList& names, const TQNStringList& infos,
                      const std::string& root, const std::string& line) {
    WriteFileAtomic(path, PreviewListText(names, infos, root, line));
}
