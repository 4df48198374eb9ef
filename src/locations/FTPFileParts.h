// Files on FTP servers: ftp://HOST/FOLDER/NAME, or ftpN://…; "ftp2://" uses the owner's
// second FTP connection, every other form the first. "ftps://" is "ftp://" with TLS
// required (explicit, AUTH TLS). HOST may carry a user, a password and
// a port: ftp://user:password@host:2121/folder/ (an IPv6 address in brackets).
//
// Folders are listed through the connection's listing cache (MLSD where the server offers
// it); a file is read by downloading it into the owner's temporary folder, complete or not
// at all, and streamed from there. The login takes the user and password of the location,
// else the stored site's, else ~/.netrc's, else asks the owner's login prompt. A connection
// or folder that cannot be reached lists nothing, and the reason is shown in the log.
// A file is written by uploading it under a temporary name in its folder and renaming it
// into place when complete (a broken transfer never leaves a partial file under the real
// name); its date is set with MFMT (or SITE UTIME) where the server offers it, and left to
// the server otherwise: a file is never deleted to be dated. Moves and the removal of empty
// folders are not available yet (ELocationError).
#pragma once

#include "locations/URLParts.h"

#include <optional>
#include <utility>
#include <vector>

class TQNFtpClient;

class TFTPFileParts : public TURLParts {
public:
    explicit TFTPFileParts(TLocationOwner* owner);
    static std::unique_ptr<TURLParts> Create(TLocationOwner* owner);

    int ClientIndex = 1;       // 1 or 2: which of the owner's FTP connections
    bool RequireTls = false;   // "ftps://": TLS or no connection
    std::string Host;
    std::string RemoteFolder;  // starts and ends with "/"

    TPartsClass PartsClass() const override { return &TFTPFileParts::Create; }
    std::string_view SeparatorChars() const override { return "/"; }
    void SetLocation(const std::string& location, const std::string& info = {},
                     const std::string& comment = {}) override;
    std::string GetLocation() override;  // Scheme + Path + Name
    std::string GetContainerPath() override { return Scheme + Path + "/"; }
    std::string GetContainer() override { return StripSeparators(Path); }
    // "ftp://" with a host, or "ftp2://" with a host name that holds a dot.
    bool IsValid() override;
    void CopyFrom(const TURLParts& other) override;

    int ListContents() override;
    bool ContainerExists() override;
    bool FileExists() override;
    std::string GetLocalFileName() override;
    std::unique_ptr<TStream> OpenReadStream() override;
    bool WriteFromStream(TStream& stream, const TFileInfoRec& info) override;
    bool Delete(bool verbose) override;
    int ForceContainerToExist() override;
    bool SetDate(uint32_t time) override;  // MFMT or SITE UTIME; false where neither works
    bool SetAttrib(uint32_t attributes) override;  // nothing to set: false
    void CopyTo(TParts& dest, int mode, TCopyResult& result) override;
    // On the same server: a rename (a folder with everything in it); else a copy, and the
    // source deleted once the copy is complete.
    void URLMoveTo(TParts& dest, int mode, TCopyResult& result) override;
    // Removes the empty folders below (and with IncludeSelf, the folder itself when it ends
    // up empty), deepest first; a folder that holds anything stays. Returns the count.
    int RemoveEmptyFolders(TQNMemIniFile* store, bool includeSelf) override;
    std::string MapLocation(TURLParts& sourceRoot, TURLParts& destRoot, bool nameOnly, bool afterRoot) override;

    // The entries of RemoteFolder as the server lists them now (the owner's listings are
    // not used nor changed), each with its record; ELocationError when it cannot be listed.
    std::vector<std::pair<std::string, TFileInfoRec>> ListServerFolder();
    // Whether RemoteFolder is there: 1 yes, 0 no (the server said so), -1 when that cannot
    // be told (no connection, another refusal; Why says what the server said).
    int FolderState(std::string* why = nullptr);
    // The file's size as the server gives it now (SIZE); nullopt when it cannot.
    std::optional<int64_t> ServerSize();

    // Logs the connection in to Host (asking the owner's login prompt where the login fails),
    // with Login's settings (Server, UserName, Password scrambled, Account, Tls, DataMode,
    // TrustedCertificates: a sync profile's) where the location gives none; false when it
    // cannot (the client's ErrorMessage says why).
    bool Connect(const TQNStringList* login);

    // The parts of Host.
    struct TAuthority {
        std::string User, Password, Server, Port;
    };
    static TAuthority SplitAuthority(std::string_view host);

    TQNFtpClient& Client();
    // Whether Other is reached through the same connection, server, port and user.
    bool SameServer(const TFTPFileParts& other) const;

private:
    // RemoveEmptyFolders below Folder (a location ending in "/"); Depth bounds the descent.
    int RemoveEmptyBelow(const std::string& folder, int depth, bool& empty);
    // Sets the connection to Host's server and login unless it is set so (Login given: always).
    void PrepareClient(const TQNStringList* login);
    // Connects the client to Host (logging in when needed) and changes to Folder; false
    // (with the reason shown) when either fails.
    bool ChangeFolder(const std::string& folder);
};
