// Entries of PowerBuilder libraries: pbN://LIBRARY/ENTRY, N the PowerBuilder version,
// the entry named with its type suffix (w_main.srw). An entry reads as its export text
// ("$PBExportHeader$" line, "$PBExportComments$" line when it has comments, the source) and
// is dated by its modification time; writing imports the text into the library, setting the
// date regenerates the entry. The library access is the owner's library manager's
// (OrcaMgr.h): without it (this system's default) listing raises ELibraryAccessError and
// nothing is read or changed. Operations entries do not have (FileExists,
// ForceContainerToExist, SetAttrib, URLMoveTo) tell the owner "… is not supported for
// library entries" and return false or 0.
#pragma once

#include "locations/URLParts.h"

#include <optional>

class TPBLFileParts : public TURLParts {
public:
    explicit TPBLFileParts(TLocationOwner* owner);
    static std::unique_ptr<TURLParts> Create(TLocationOwner* owner);

    std::string Version;  // the digits of "pb(\d+)://"

    TPartsClass PartsClass() const override { return &TPBLFileParts::Create; }
    std::string_view SeparatorChars() const override { return "/"; }
    // The common parse; Path (the library file) loses its trailing separators.
    void SetLocation(const std::string& location, const std::string& info = {},
                     const std::string& comment = {}) override;
    std::string GetLocation() override;  // "pb" + Version + "://" + Path + "/" + Name
    std::string GetContainerPrefix() override { return Scheme + Path + "/"; }
    std::string GetContainerPath() override;  // the folder that holds the library
    std::string GetContainer() override { return Path; }
    bool IsValid() override;  // Version is a number above 0
    void CopyFrom(const TURLParts& other) override;

    int ListContents() override;
    bool ContainerExists() override;  // the library file exists
    std::unique_ptr<TStream> OpenReadStream() override;
    std::string GetLocalFileName() override;
    bool WriteFromStream(TStream& stream, const TFileInfoRec& info) override;
    bool Delete(bool verbose) override;
    bool SetDate(uint32_t time) override;  // regenerates; the time is the library's to set
    void CopyTo(TParts& dest, int mode, TCopyResult& result) override;
    int RemoveEmptyFolders(TQNMemIniFile* store, bool includeSelf) override;
    std::string MapLocation(TURLParts& sourceRoot, TURLParts& destRoot, bool nameOnly,
                            bool afterRoot) override;
    bool FileExists() override;
    int ForceContainerToExist() override;
    bool SetAttrib(uint32_t attributes) override;
    void URLMoveTo(TParts& dest, int mode, TCopyResult& result) override;

private:
    int VersionNumber() const;
    // The export text of the entry Name names, or nullopt.
    std::optional<std::string> ExportText();
    void NotForEntries(const char* operation);
};
