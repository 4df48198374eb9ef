/*
 * Wraps a library access session for the owner's engine: converts text between the program's UTF-8
 * and a library version's byte form, reports each failed call on the owner's status line and memo,
 * and builds imports, deletes and regenerations from the single calls. TOrcaMgr holds one TOrca at
 * a time and opens it through its provider for the version asked. The library list comes from
 * TargetFile, else from the ini file, else from the library alone. Each import or regeneration
 * first prepares the library's application, then runs the change with a saved copy of the entry in
 * TempLibrary, which is copied back if the change fails.
 */
#include "locations/OrcaMgr.h"

#include "locations/LocationOwner.h"

#include "common/SysUtils.h"
#include "common/ifutils.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

// The file suffix of each entry type, indexed by type; SplitPBEntryName and NameWithSuffix both
// rely on this table, so a type and its suffix always round-trip.
constexpr std::string_view Suffixes[PBEntryTypeCount] = {"sra", "srd", "srf", "srm", "srq", "srs",
                                                        "sru", "srw", "srp", "srj", "srx", "sys"};

// The place of a type in a library's order: the application, then 1, 2, 3, 5, 7, 8, 9, 10,
// 6, 4, 11.
int TypeRank(int type) {
    // Order[rank] is the type shown at that rank; a type missing from the table ranks
    // PBEntryTypeCount and so sorts after every listed type. For example, type 4 is found at index
    // 10 and ranks 10.
    static constexpr int Order[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 6, 4, 11};
    for (int i = 0; i < PBEntryTypeCount; ++i)
        if (Order[i] == type) return i;
    return PBEntryTypeCount;
}

// Code points of UTF-8 text (a byte that is no UTF-8 counts as Latin-1).
std::vector<uint32_t> CodePoints(std::string_view s) {
    std::vector<uint32_t> out;
    // Decodes one sequence per step. For "é" (bytes C3 A9) the length is 2, the lead gives 0x03
    // and the next byte adds 0x29, so cp = (0x03 << 6) | 0x29 = 0xE9. A byte such as 0xFF (length
    // 0), a sequence cut off by the end, or a bad continuation byte pushes only the lead byte as
    // its own code point and moves on by one.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char n = static_cast<unsigned char>(s[i + k]);
            ok = (n >> 6) == 2;
            cp = (cp << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += static_cast<size_t>(len);
        }
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    // Writes the shortest UTF-8 form for the range: 1 byte below 0x80, 2 below 0x800, 3 below
    // 0x10000, else 4.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The lines of Text (CR LF, LF or CR ends a line).
std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    // CR LF counts as one line end, so "a\r\nb" gives two lines, not three.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(line);
            line.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += text[i];
        }
    }
    // A final line without an end is kept, but text that ends with a line end adds no empty last
    // line: "a\n" gives ["a"], while "a\n\n" gives ["a", ""].
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The value Name of Section in an INI file (names and sections ignore case), or nullopt.
std::optional<std::string> IniValue(const std::string& file, std::string_view section, std::string_view name) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    bool inSection = false;
    // Keys before the first section header are never matched; the first matching key in a matching
    // section wins, and a later section of the same name is still searched when the first holds no
    // match.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            inSection = SameText(t.substr(1, t.size() - 2), section);
            continue;
        }
        const size_t eq = t.find('=');
        if (inSection && eq != std::string::npos && SameText(Trim(t.substr(0, eq)), name))
            return Trim(t.substr(eq + 1));
    }
    return std::nullopt;
}

std::vector<std::string> SplitAt(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    // Items are trimmed and empty ones dropped, so "a; ;b;" gives ["a", "b"] and every item
    // returned is non-empty.
    for (std::string item; std::getline(in, item, sep);) {
        item = Trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

}  // namespace

std::string_view PBEntrySuffix(int type) {
    // An out-of-range type yields an empty suffix rather than failing.
    return type >= 0 && type < PBEntryTypeCount ? Suffixes[type] : std::string_view();
}

std::string SplitPBEntryName(std::string_view name, int& type) {
    const std::string base = ExtractFileBaseName(name);
    const size_t dot = name.rfind('.');
    // Type is changed only when the text after the last dot matches a suffix exactly (case
    // counts); otherwise it keeps the caller's value, which is why callers preset it to -1 and
    // test for < 0.
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        for (int t = 0; t < PBEntryTypeCount; ++t)
            if (ext == Suffixes[t]) type = t;
    }
    return base;
}

std::string EncodePBText(std::string_view utf8, int version) {
    std::string out;
    for (uint32_t cp : CodePoints(utf8)) {
        // UTF-16 versions get little-endian units. A code point at or above 0x10000 becomes a
        // surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving units 0xD83D and 0xDE00.
        if (PBUsesUtf16(version)) {
            auto unit = [&out](uint32_t u) {
                out += static_cast<char>(u & 0xFF);
                out += static_cast<char>(u >> 8);
            };
            if (cp >= 0x10000) {
                cp -= 0x10000;
                unit(0xD800 | (cp >> 10));
                unit(0xDC00 | (cp & 0x3FF));
            } else {
                unit(cp);
            }
        } else {
            // Single-byte versions keep only code points below 0x100, written as one byte;
            // anything higher becomes '?'.
            out += cp < 0x100 ? static_cast<char>(cp) : '?';
        }
    }
    return out;
}

std::string DecodePBText(std::string_view text, int version) {
    std::string out;
    if (!PBUsesUtf16(version)) {
        // Single-byte text is read as Latin-1: each byte is its own code point.
        for (char c : text) AppendUtf8(out, static_cast<unsigned char>(c));
        return out;
    }
    // Reads two-byte little-endian units; an odd last byte is not read.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint32_t u = static_cast<unsigned char>(text[i]) | (uint32_t(static_cast<unsigned char>(text[i + 1])) << 8);
        // A high unit followed by a low unit is joined back into one code point and both units are
        // consumed, reversing EncodePBText.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < text.size()) {
            const uint32_t low =
                static_cast<unsigned char>(text[i + 2]) | (uint32_t(static_cast<unsigned char>(text[i + 3])) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::unique_ptr<IOrcaSession> TUnavailableOrcaProvider::OpenSession(int, std::string& error) {
    // This provider never opens a session; TOrcaMgr::Session turns the null result and this
    // message into ELibraryAccessError.
    error = std::string(LibraryAccessUnavailable);
    return nullptr;
}

// --- Models ----------------------------------------------------------------------------------

std::string TPBObj::NameWithSuffix() const { return Name + "." + std::string(PBEntrySuffix(Type)); }

const TPBObj* TPBLib::Find(const std::string& name, int type) const {
    for (const auto& e : Entries)
        if (e.Type == type && e.Name == name) return &e;
    return nullptr;
}

const TPBObj* TPBLib::Application() const {
    // Matches ".sra" anywhere in the name with suffix, so the first application entry in list
    // order is returned.
    for (const auto& e : Entries)
        if (e.NameWithSuffix().find(".sra") != std::string::npos) return &e;
    return nullptr;
}

TPBLibRef& TPBApp::RefOf(const std::string& library) {
    // Finds the reference by exact library name or appends a new empty one; the reference returned
    // is valid until the next append to LibRefs.
    for (auto& r : LibRefs)
        if (r.Library == library) return r;
    LibRefs.push_back({library, {}});
    return LibRefs.back();
}

// --- The session wrapper -----------------------------------------------------------------------

TOrca::TOrca(std::unique_ptr<IOrcaSession> session, int version, TLocationOwner& owner)
    : FSession(std::move(session)), FVersion(version), FOwner(owner) {}

void TOrca::Failed(const std::string& label) {
    // Adds the session's last error text to the label, at level 4 and into the memo, so every
    // failed call below leaves one log line.
    FOwner.ShowStatus("Orca Error: " + label + "  " + Out(FSession->LastError()), 4, true);
}

void TOrca::CompileError(const TOrcaCompileError& e) {
    FOwner.ShowStatus("Compile error level:" + std::to_string(e.Level) + ";  Message #:" + Out(e.Number) +
                          ";  Message:" + Out(e.Text) + ";  Column:" + std::to_string(e.Column) +
                          ";  Line:" + std::to_string(e.Line),
                      4, true);
}

bool TOrca::SetLibraryList(const std::vector<std::string>& libraries) {
    std::vector<std::string> in;
    for (const auto& l : libraries) in.push_back(In(l));
    // Each session call reports success with 0; any other value is treated as failure.
    if (FSession->SetLibraryList(in) == 0) return true;
    Failed("SessionSetLibraryList");
    return false;
}

bool TOrca::SetCurrentAppl(const std::string& library, const std::string& application) {
    if (FSession->SetCurrentAppl(In(library), In(application)) == 0) return true;
    Failed("SessionSetCurrentAppl: " + library + ":" + application);
    return false;
}

bool TOrca::LibraryDirectory(const std::string& library, TPBLib& lib) {
    std::string comments;
    std::vector<TOrcaEntry> entries;
    if (FSession->LibraryDirectory(In(library), comments, entries) != 0) {
        Failed("LibraryDirectory: " + library);
        return false;
    }
    lib.FileName = library;
    lib.Comments = Out(comments);
    lib.Entries.clear();
    // Names and comments are converted back from the session's form before they are stored.
    for (const auto& e : entries)
        lib.Entries.push_back({Out(e.Name), Out(e.Comments), e.ModTime, e.Size, e.Type});
    // Entries are ordered by type rank, then by name; the sort is stable, so entries with equal
    // rank and name keep the session's order.
    std::stable_sort(lib.Entries.begin(), lib.Entries.end(), [](const TPBObj& a, const TPBObj& b) {
        if (TypeRank(a.Type) != TypeRank(b.Type)) return TypeRank(a.Type) < TypeRank(b.Type);
        return a.Name < b.Name;
    });
    return true;
}

std::optional<std::string> TOrca::EntryExport(const std::string& library, const TPBObj& entry) {
    std::string text;
    if (FSession->EntryExport(In(library), In(entry.Name), entry.Type, text) != 0) {
        Failed("EntryExport:" + library + ":" + entry.Name);
        return std::nullopt;
    }
    // The export fills a buffer of fixed size and ends at its first zero.
    const size_t unit = PBUsesUtf16(FVersion) ? 2 : 1;
    size_t end = text.size();
    for (size_t i = 0; i + unit <= text.size(); i += unit)
        if (text[i] == 0 && (unit == 1 || text[i + 1] == 0)) {
            end = i;
            break;
        }
    // With no terminator and a full buffer the export was cut off; the length falls back to the
    // listed entry size, clipped to 0 and to the buffer size.
    if (end == text.size() && text.size() >= PBExportBufferSize) {
        FOwner.ShowStatus("Load Error: " + library + ":" + entry.Name + " couldn't be loaded.  Adjusting.", 4, true);
        end = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(entry.Size, 0)), PBExportBufferSize);
    }
    text.resize(std::min(end, PBExportBufferSize));
    return Out(text);
}

bool TOrca::EntryDelete(const std::string& library, const std::string& entry, int type) {
    if (FSession->EntryDelete(In(library), In(entry), type) == 0) return true;
    Failed("EntryDelete: " + entry);
    return false;
}

bool TOrca::EntryCopy(const std::string& from, const std::string& to, const std::string& entry, int type) {
    if (FSession->EntryCopy(In(from), In(to), In(entry), type) == 0) return true;
    Failed("EntryCopy: " + entry);
    return false;
}

bool TOrca::Import(const std::string& library, const TPBObjRef& entry) {
    const int rc = FSession->CompileEntryImport(In(library), In(entry.Name), entry.Type, In(entry.Comments),
                                                In(entry.Source),
                                                [this](const TOrcaCompileError& e) { CompileError(e); });
    if (rc == 0) return true;
    Failed("CompileEntryImport: " + library + ":" + entry.Name);
    return false;
}

bool TOrca::Regenerate(const std::string& library, const std::string& entry, int type) {
    const int rc = FSession->CompileEntryRegenerate(In(library), In(entry), type,
                                                    [this](const TOrcaCompileError& e) { CompileError(e); });
    if (rc == 0) return true;
    Failed("CompileEntryRegenerate: " + library + ":" + entry);
    return false;
}

// --- The manager -------------------------------------------------------------------------------

TOrcaMgr::TOrcaMgr(TLocationOwner& owner) : FOwner(owner), FProvider(std::make_unique<TUnavailableOrcaProvider>()) {}
TOrcaMgr::~TOrcaMgr() = default;

void TOrcaMgr::SetProvider(std::unique_ptr<IOrcaProvider> provider) {
    FSession.reset();
    // Closing the session first means the next Session call opens one from the new provider; a
    // null provider restores the unavailable one.
    FProvider = provider ? std::move(provider) : std::make_unique<TUnavailableOrcaProvider>();
}

void TOrcaMgr::Show(const std::string& text, bool toMemo) { FOwner.ShowStatus(text, 4, toMemo); }

void TOrcaMgr::LoadSettings(const TCustomIniFile& s, const std::string& section) {
    // Each key defaults to its current value, so keys missing from the settings leave the present
    // setting as it is.
    PBIniFile = s.ReadString(section, "PBIniFile", PBIniFile);
    PBVersion = s.ReadInteger(section, "PBVersion", PBVersion);
    RefreshInterval = s.ReadInteger(section, "RefreshInterval", RefreshInterval);
    PostDetectionRefreshTime = s.ReadInteger(section, "PostDetectionRefreshTime", PostDetectionRefreshTime);
    CheckOutLibrary = s.ReadString(section, "CheckOutLibrary", CheckOutLibrary);
    ReplicationPath = s.ReadString(section, "ReplicationPath", ReplicationPath);
    SingleDirectory = s.ReadBool(section, "SingleDirectory", SingleDirectory);
    MirrorSourceDirectory = s.ReadString(section, "MirrorSourceDirectory", MirrorSourceDirectory);
    AutoRefresh = s.ReadBool(section, "AutoRefresh", AutoRefresh);
    UserRefresh = s.ReadBool(section, "UserRefresh", UserRefresh);
    AllLibRefresh = s.ReadBool(section, "AllLibRefresh", AllLibRefresh);
    PowerMirrowynRefresh = s.ReadBool(section, "PowerMirrowynRefresh", PowerMirrowynRefresh);
    OrcaDLL = s.ReadString(section, "OrcaDLL", OrcaDLL);
    TempLibrary = s.ReadString(section, "TempLibrary", TempLibrary);
}

void TOrcaMgr::SaveSettings(TCustomIniFile& s, const std::string& section) const {
    s.WriteString(section, "PBIniFile", PBIniFile);
    s.WriteInteger(section, "PBVersion", PBVersion);
    s.WriteInteger(section, "RefreshInterval", RefreshInterval);
    s.WriteInteger(section, "PostDetectionRefreshTime", PostDetectionRefreshTime);
    s.WriteString(section, "CheckOutLibrary", CheckOutLibrary);
    s.WriteString(section, "ReplicationPath", ReplicationPath);
    s.WriteBool(section, "SingleDirectory", SingleDirectory);
    s.WriteString(section, "MirrorSourceDirectory", MirrorSourceDirectory);
    s.WriteBool(section, "AutoRefresh", AutoRefresh);
    s.WriteBool(section, "UserRefresh", UserRefresh);
    s.WriteBool(section, "AllLibRefresh", AllLibRefresh);
    s.WriteBool(section, "PowerMirrowynRefresh", PowerMirrowynRefresh);
    s.WriteString(section, "OrcaDLL", OrcaDLL);
    s.WriteString(section, "TempLibrary", TempLibrary);
}

TOrca& TOrcaMgr::Session(int version) {
    // Only one session is kept: asking for the same version reuses it, and asking for another
    // closes the old one before opening the new.
    if (FSession && FSession->Version() == version) return *FSession;
    FSession.reset();  // another version's session closes first
    std::string error;
    auto session = FProvider->OpenSession(version, error);
    // An empty error from the provider is replaced with LibraryAccessUnavailable, so the exception
    // always carries a reason.
    if (!session) throw ELibraryAccessError(error.empty() ? std::string(LibraryAccessUnavailable) : error);
    FSession = std::make_unique<TOrca>(std::move(session), version, FOwner);
    return *FSession;
}

bool TOrcaMgr::ReadLibrary(int version, const std::string& library, TPBLib& lib) {
    return Session(version).LibraryDirectory(library, lib);
}

std::optional<std::string> TOrcaMgr::ExportText(int version, const std::string& library, const TPBObj& entry) {
    auto source = Session(version).EntryExport(library, entry);
    if (!source) return std::nullopt;
    // Builds the same header lines that Import strips: the header always, the comments line only
    // when there are comments, each ended by CR LF.
    std::string text = "$PBExportHeader$" + entry.NameWithSuffix() + "\r\n";
    if (!entry.Comments.empty()) text += "$PBExportComments$" + entry.Comments + "\r\n";
    return text + *source;
}

std::vector<std::string> TOrcaMgr::LibraryList(int version, const std::string& library,
                                               const std::string& application) {
    // The target file takes precedence: its first liblist "..." clause gives the list, items split
    // at ';', with relative items joined to the target file's folder. An unreadable file, no
    // clause, or an empty list falls through to the ini file.
    if (!TargetFile.empty()) {
        std::ifstream in(TargetFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        static const std::regex liblist("liblist \"(.*?)\";");
        std::smatch m;
        if (std::regex_search(s, m, liblist)) {
            std::vector<std::string> out;
            const std::string folder = ExtractDir(TargetFile);
            for (const auto& item : SplitAt(m[1].str(), ';'))
                out.push_back(item.front() == '/' ? item : folder + item);
            if (!out.empty()) return out;
        }
    }
    std::string ini = PBIniFile;
    struct stat st {};
    // PBIniFile is used only when it is set and exists; otherwise pb.ini beside the library is
    // tried. When neither exists the library alone is returned, after a status line that is not
    // logged.
    if (ini.empty() || ::stat(ini.c_str(), &st) != 0) ini = ExtractDir(library) + "pb.ini";
    if (::stat(ini.c_str(), &st) != 0) {
        Show("Could not find pb.ini for PowerBuilder " + std::to_string(version) + ".  Please see options.", false);
        return {library};
    }
    // The list is read from section Application under the key "$" + library + "(" + application +
    // ")", split at ';'; a missing or empty value again gives just the library.
    if (auto v = IniValue(ini, "Application", "$" + library + "(" + application + ")")) {
        auto list = SplitAt(*v, ';');
        if (!list.empty()) return list;
    }
    return {library};
}

bool TOrcaMgr::PrepareApplication(TOrca& orca, const std::string& library, TPBApp& app) {
    TPBLib lib;
    if (!orca.LibraryDirectory(library, lib)) return false;
    const TPBObj* application = lib.Application();
    // A library with no application entry cannot be imported into or regenerated, so both
    // operations stop here with a logged message.
    if (!application) {
        Show("Nothing is imported into " + library + ": the library holds no application entry.", true);
        return false;
    }
    app.Name = application->Name;
    app.Library = library;
    app.LibraryList = LibraryList(orca.Version(), library, app.Name);
    // Ensures the target library is in the session's list, putting it first when the list read did
    // not name it.
    if (std::find(app.LibraryList.begin(), app.LibraryList.end(), library) == app.LibraryList.end())
        app.LibraryList.insert(app.LibraryList.begin(), library);
    return orca.SetLibraryList(app.LibraryList) && orca.SetCurrentAppl(library, app.Name);
}

bool TOrcaMgr::WithTempLibrary(TOrca& orca, const std::string& library, const std::string& entry, int type,
                               const std::function<bool()>& change) {
    struct stat st {};
    bool saved = false;
    // A copy is saved only when TempLibrary is set, exists and the library already holds the
    // entry. A missing TempLibrary is reported but the change still runs, without any copy to
    // restore.
    if (!TempLibrary.empty()) {
        if (::stat(TempLibrary.c_str(), &st) != 0) {
            Show("A Temporary Library is required.  See Preferences.", true);
        } else {
            TPBLib lib;
            if (orca.LibraryDirectory(library, lib) && lib.Find(entry, type))
                saved = orca.EntryCopy(library, TempLibrary, entry, type);
        }
    }
    if (change()) return true;
    // Copies the saved entry back only when the change failed and a copy was taken; a failure of
    // this copy is only logged by EntryCopy.
    if (saved) orca.EntryCopy(TempLibrary, library, entry, type);  // the entry as it was
    return false;
}

bool TOrcaMgr::Import(int version, const std::string& library, const std::string& nameWithSuffix,
                      const std::string& text) {
    TOrca& orca = Session(version);
    TPBApp app;
    if (!PrepareApplication(orca, library, app)) return false;
    TPBObjRef entry;
    entry.Type = -1;
    entry.Name = SplitPBEntryName(nameWithSuffix, entry.Type);
    if (entry.Type < 0) {
        Show("Nothing is imported as " + nameWithSuffix + ": its suffix names no entry type.", true);
        return false;
    }
    std::vector<std::string> lines = TextLines(text);
    // The first line is taken to be the export header and is dropped whatever it holds.
    if (!lines.empty()) lines.erase(lines.begin());  // the export header
    if (!lines.empty() && lines.front().find("$PBExportComments$") != std::string::npos) {
        // Keeps the text after the first 18 characters, the length of "$PBExportComments$"; a line
        // no longer than that gives empty comments.
        entry.Comments = lines.front().size() > 18 ? lines.front().substr(18) : std::string();
        lines.erase(lines.begin());
    }
    // Lines are rejoined with CR LF and, when there are any, the source ends with CR LF, whatever
    // line ends the input used.
    for (size_t i = 0; i < lines.size(); ++i) entry.Source += (i ? "\r\n" : "") + lines[i];
    if (!lines.empty()) entry.Source += "\r\n";
    app.RefOf(library).Entries.push_back(entry);
    Show("Rebuilding " + library + "->" + entry.Name, false);
    const bool ok = WithTempLibrary(orca, library, entry.Name, entry.Type, [&] { return orca.Import(library, entry); });
    if (!ok) Show("Error importing " + library + ":" + entry.Name, true);
    return ok;
}

bool TOrcaMgr::Delete(int version, const std::string& library, const std::string& nameWithSuffix) {
    TOrca& orca = Session(version);
    TPBLib lib;
    if (!orca.LibraryDirectory(library, lib)) return false;
    // The store section is cleared and refilled with the names in the library's sorted order, so
    // index At also indexes lib.Entries. A name not found returns false without a message.
    TQNStringList& names = FOwner.CurrentStore().GetSection("PBObjNamesWithExt");
    names.Clear();
    for (const auto& e : lib.Entries) names.Add(e.NameWithSuffix());
    const int at = names.IndexOf(nameWithSuffix);
    if (at < 0) return false;
    const TPBObj& e = lib.Entries[static_cast<size_t>(at)];
    return orca.EntryDelete(library, e.Name, e.Type);
}

bool TOrcaMgr::Regenerate(int version, const std::string& library, const std::string& nameWithSuffix) {
    TOrca& orca = Session(version);
    TPBApp app;
    if (!PrepareApplication(orca, library, app)) return false;
    int type = -1;
    const std::string name = SplitPBEntryName(nameWithSuffix, type);
    // A suffix that names no entry type returns false without a message, unlike Import.
    if (type < 0) return false;
    Show("Regenerating " + library + "->" + name, false);
    return WithTempLibrary(orca, library, name, type, [&] { return orca.Regenerate(library, name, type); });
}
