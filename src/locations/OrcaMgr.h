// Library access for PowerBuilder library locations (pbN://LIBRARY/ENTRY): the library
// manager TOrcaMgr, the session wrapper TOrca, and the models of applications, libraries
// and entries.
//
// The libraries' own access interface is a library of the IDE that exists only for another
// platform. Here it stands behind a provider of our own (IOrcaProvider, IOrcaSession): the
// operations a library location needs (library list, current application, directory,
// export, entry information, delete, copy, import, regenerate, the last error). The provider
// of this system (TUnavailableOrcaProvider) opens no session: listing a library then raises
// ELibraryAccessError, "library access is not available on this system", and nothing is
// read or changed. A system with a provider hands it to the owner (SetOrcaProvider).
//
// Strings cross the interface in the form of its version: UTF-16 (little-endian) above
// version 9, ANSI (here Latin-1) below; TOrca converts them from and to UTF-8.
#pragma once

#include "locations/URLParts.h"

#include "common/QNMemIniFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TLocationOwner;

inline constexpr std::string_view LibraryAccessUnavailable = "library access is not available on this system";

// No library-access session can be had (the message says why).
class ELibraryAccessError : public ELocationError {
public:
    using ELocationError::ELocationError;
};

// Entry types in the interface's numbering; the export suffix of each is PBEntrySuffix.
enum TPBEntryType : int {
    pbApplication = 0,
    pbDataWindow = 1,
    pbFunction = 2,
    pbMenu = 3,
    pbQuery = 4,
    pbStructure = 5,
    pbUserObject = 6,
    pbWindow = 7,
    pbPipeline = 8,
    pbProject = 9,
    pbProxy = 10,
    pbSystem = 11,
};
inline constexpr int PBEntryTypeCount = 12;

// "sra", "srd", "srf", "srm", "srq", "srs", "sru", "srw", "srp", "srj", "srx", "sys"; empty
// for any other type.
std::string_view PBEntrySuffix(int type);
// The entry name of Name (its text before the first ".") and, in Type, the type whose
// suffix is Name's extension (compared case-sensitively); Type stays as it was when none is.
std::string SplitPBEntryName(std::string_view name, int& type);
// Versions above 9 use the interface's UTF-16 form.
inline bool PBUsesUtf16(int version) { return version > 9; }
// UTF-8 text in the interface's form of Version and back. Characters the ANSI form lacks
// become "?"; bytes that are no UTF-8 are taken as Latin-1.
std::string EncodePBText(std::string_view utf8, int version);
std::string DecodePBText(std::string_view text, int version);

// --- The provider ----------------------------------------------------------------------------

// An entry of a library's directory (strings in the interface's form).
struct TOrcaEntry {
    std::string Name;
    std::string Comments;
    int64_t ModTime = 0;  // seconds since 1970, UTC
    int64_t Size = 0;
    int Type = 0;
};

struct TOrcaCompileError {
    int Level = 0;
    std::string Number;
    std::string Text;
    int Column = 0;
    int Line = 0;
};
using TOrcaCompileErrorEvent = std::function<void(const TOrcaCompileError&)>;

// A session of the library-access interface. Strings are in the interface's form of the
// session's version; calls return 0 on success and a failure code otherwise, after which
// LastError says why.
class IOrcaSession {
public:
    virtual ~IOrcaSession() = default;
    virtual int SetLibraryList(const std::vector<std::string>& libraries) = 0;
    virtual int SetCurrentAppl(const std::string& library, const std::string& application) = 0;
    virtual int LibraryDirectory(const std::string& library, std::string& comments,
                                 std::vector<TOrcaEntry>& entries) = 0;
    virtual int EntryExport(const std::string& library, const std::string& entry, int type,
                            std::string& text) = 0;
    virtual int EntryInformation(const std::string& library, const std::string& entry, int type,
                                 TOrcaEntry& info) = 0;
    virtual int EntryDelete(const std::string& library, const std::string& entry, int type) = 0;
    virtual int EntryCopy(const std::string& fromLibrary, const std::string& toLibrary,
                          const std::string& entry, int type) = 0;
    virtual int CompileEntryImport(const std::string& library, const std::string& entry, int type,
                                   const std::string& comments, const std::string& source,
                                   const TOrcaCompileErrorEvent& onError) = 0;
    virtual int CompileEntryRegenerate(const std::string& library, const std::string& entry, int type,
                                       const TOrcaCompileErrorEvent& onError) = 0;
    virtual std::string LastError() = 0;
};

// Opens sessions for a version; null, with Error set, when it cannot.
class IOrcaProvider {
public:
    virtual ~IOrcaProvider() = default;
    virtual std::unique_ptr<IOrcaSession> OpenSession(int version, std::string& error) = 0;
};

// This system's provider: the interface does not exist here.
class TUnavailableOrcaProvider : public IOrcaProvider {
public:
    std::unique_ptr<IOrcaSession> OpenSession(int version, std::string& error) override;
};

// --- Models ----------------------------------------------------------------------------------

// An entry of a library (text in UTF-8).
struct TPBObj {
    std::string Name;
    std::string Comments;
    int64_t ModTime = 0;  // seconds since 1970, UTC
    int64_t Size = 0;
    int Type = 0;
    // Name + "." + the type's suffix.
    std::string NameWithSuffix() const;
};

// A library with its entries, sorted: the application first, then by type in the order
// 1, 2, 3, 5, 7, 8, 9, 10, 6, 4, 11, then by name.
struct TPBLib {
    std::string FileName;
    std::string Comments;
    std::vector<TPBObj> Entries;
    const TPBObj* Find(const std::string& name, int type) const;
    // The first entry whose name with suffix holds ".sra" (the application), or null.
    const TPBObj* Application() const;
};

// An entry to import into a library of an application.
struct TPBObjRef {
    std::string Name;
    int Type = 0;
    std::string Comments;
    std::string Source;
};

// An application's reference to one of its libraries, with the entries to import there.
struct TPBLibRef {
    std::string Library;
    std::vector<TPBObjRef> Entries;
};

// An application: its name, its library and its library list.
struct TPBApp {
    std::string Name;
    std::string Library;
    std::vector<std::string> LibraryList;
    std::vector<TPBLibRef> LibRefs;
    TPBLibRef& RefOf(const std::string& library);
};

// --- The session wrapper and the manager -----------------------------------------------------

// One session: the interface's calls in UTF-8, each failure logged "Orca Error: " + label +
// "  " + the session's error text (level 4, memo).
class TOrca {
public:
    TOrca(std::unique_ptr<IOrcaSession> session, int version, TLocationOwner& owner);
    int Version() const { return FVersion; }
    bool SetLibraryList(const std::vector<std::string>& libraries);
    bool SetCurrentAppl(const std::string& library, const std::string& application);
    bool LibraryDirectory(const std::string& library, TPBLib& lib);
    // The entry's export text without its header lines, cut at its first zero byte.
    std::optional<std::string> EntryExport(const std::string& library, const TPBObj& entry);
    bool EntryDelete(const std::string& library, const std::string& entry, int type);
    bool EntryCopy(const std::string& from, const std::string& to, const std::string& entry, int type);
    bool Import(const std::string& library, const TPBObjRef& entry);
    bool Regenerate(const std::string& library, const std::string& entry, int type);

private:
    void Failed(const std::string& label);
    void CompileError(const TOrcaCompileError& e);
    std::string In(std::string_view utf8) const { return EncodePBText(utf8, FVersion); }
    std::string Out(std::string_view text) const { return DecodePBText(text, FVersion); }
    std::unique_ptr<IOrcaSession> FSession;
    int FVersion;
    TLocationOwner& FOwner;
};

// The export of one entry: at most this many bytes.
inline constexpr size_t PBExportBufferSize = 20000000;

class TOrcaMgr {
public:
    explicit TOrcaMgr(TLocationOwner& owner);
    ~TOrcaMgr();
    void SetProvider(std::unique_ptr<IOrcaProvider> provider);

    // --- Settings (the framework's section of the registry store) --------------------------
    std::string PBIniFile;       // pb.ini; empty: the library's own folder's
    int PBVersion = 0;
    int RefreshInterval = 0;
    int PostDetectionRefreshTime = 0;
    std::string CheckOutLibrary;
    std::string ReplicationPath;
    bool SingleDirectory = false;
    std::string MirrorSourceDirectory;
    bool AutoRefresh = false;
    bool UserRefresh = false;
    bool AllLibRefresh = false;
    bool PowerMirrowynRefresh = false;
    std::string OrcaDLL;
    std::string TempLibrary;     // entries are copied there before an import or regenerate
    std::string TargetFile;      // when set, its liblist line gives the library list
    void LoadSettings(const TCustomIniFile& store, const std::string& section);
    void SaveSettings(TCustomIniFile& store, const std::string& section) const;

    // The session of Version (another version's is closed first); raises
    // ELibraryAccessError when none can be had.
    TOrca& Session(int version);
    // The library's entries, sorted; raises ELibraryAccessError without a session, false
    // (logged) when the directory cannot be read.
    bool ReadLibrary(int version, const std::string& library, TPBLib& lib);
    // Header, comments line and source, lines joined by CR LF; nullopt when the entry is not
    // there or cannot be exported.
    std::optional<std::string> ExportText(int version, const std::string& library, const TPBObj& entry);
    // Imports Text (an export text) as entry NameWithSuffix of Library; false (with the
    // reason shown) when the library has no application or the import failed.
    bool Import(int version, const std::string& library, const std::string& nameWithSuffix,
                const std::string& text);
    bool Delete(int version, const std::string& library, const std::string& nameWithSuffix);
    bool Regenerate(int version, const std::string& library, const std::string& nameWithSuffix);
    // The library list of Application (of Library): from the target file when one is set,
    // else from pb.ini's "Application" section; just Library when neither names one.
    std::vector<std::string> LibraryList(int version, const std::string& library,
                                         const std::string& application);

private:
    // The application of Library with its library list, made current in the session; false
    // (shown) when the library has none.
    bool PrepareApplication(TOrca& orca, const std::string& library, TPBApp& app);
    // Runs Change on Library, saving the entry in the temporary library first and putting
    // it back when Change fails.
    bool WithTempLibrary(TOrca& orca, const std::string& library, const std::string& entry, int type,
                         const std::function<bool()>& change);
    void Show(const std::string& text, bool toMemo);

    TLocationOwner& FOwner;
    std::unique_ptr<IOrcaProvider> FProvider;
    std::unique_ptr<TOrca> FSession;
};
