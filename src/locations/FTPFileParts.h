// Files on FTP servers: ftp://HOST/FOLDER/NAME, or ftpN://…; "ftp2://" uses the owner's
// second FTP connection, every other form the first. HOST may carry a user, a password and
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

class TQNFtpClient;

class TFTPFileParts : public TURLParts {
public:
    explicit TFTPFileParts(TLocationOwner* owner);
    static std::unique_ptr<TURLParts> Create(TLocationOwner* owner);

    int ClientIndex = 1;       // 1 or 2: which of the owner's FTP connections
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

    // The parts of Host.
    struct TAuthority {
        std::string User, Password, Server, Port;
    };
    static TAuthority SplitAuthority(std::string_view host);

private:
    TQNFtpClient& Client();
    // Connects the client to Host (logging in when needed) and changes to Folder; false
    // (with the reason shown) when either fails.
    bool ChangeFolder(const std::string& folder);
};
