/*
 * Lists, reads, extracts, adds and deletes the members of zip archives through libzip. A listing
 * is cached in four sections of FContentsStore (names, hex infos, stats, comments), together with
 * exact and case-folded name indexes and a per-member unsafe flag. The listing is rebuilt when
 * Dirty is set or the archive's file stamp changes. Reads share one open archive handle, cached by
 * name and stamp. Every write goes to WriteTarget's file: members are added or removed in place
 * where ZipAppend allows, otherwise the archive is rewritten by libzip and flushed. After a write,
 * Dirty is set, the reader is dropped and added members are checked by CRC. Extraction refuses
 * unsafe names and links, creates folders without following links and renames a finished temporary
 * file into place.
 */
#include "locations/QNZipMaster.h"

#include "locations/BackupFileParts.h"
#include "locations/LocationOwner.h"
#include "locations/ZipAppend.h"

#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/SafeFile.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

// The size of the chunks used for copying, checksumming and skipping forward in a member.
constexpr size_t BlockSize = 65536;

// zip_discard drops any pending changes, so a handle released by an exception writes nothing.
// After a successful zip_close the code calls release(), because zip_close has already freed the
// handle.
struct TZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using TZipPtr = std::unique_ptr<zip_t, TZipCloser>;

[[noreturn]] void ZipFail(const std::string& what, zip_t* z) {
    throw EFileError(what + ": " + (z ? zip_strerror(z) : "unknown error"), EIO);
}

// True only for a regular file; a folder, a device or a missing path is no archive.
bool FileThere(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsUtf8(const std::string& text) { return IsValidUtf8(text); }

// Flushes a file written whole (a rewritten archive) to the disk; raises on failure.
void FlushWritten(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw EFileError("Cannot flush the archive " + path + " to the disk: " + SysErrorMessage(err), err);
    }
    ::close(fd);
    // The folder is synced too, so that the file's new name entry reaches the disk. A path with no
    // "/" gives npos + 1 = 0, an empty folder, and "." is used. A folder that cannot be opened is
    // passed over.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Declared ahead because OpenArchive undoes an interrupted append at the write target before
// opening.
std::string WriteTarget(const std::string& archive);

// Opens an existing archive for reading; null when it does not exist.
TZipPtr OpenArchive(const std::string& archive, int flags = ZIP_RDONLY) {
    // An add that was stopped half-way is undone first (beside the file a link names).
    RecoverZipAppend(WriteTarget(archive));
    // A path that exists but is not a regular file raises EINVAL. A missing path goes on to
    // zip_open, which reports it as ZIP_ER_NOENT.
    struct stat st {};
    if (::stat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EFileError("Cannot open the archive " + archive + ": it is not a file.", EINVAL);
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), flags, &err);
    if (z == nullptr) {
        // A missing archive is no error: callers take null as "no archive", while every other open
        // failure raises with libzip's text.
        if (err == ZIP_ER_NOENT) return nullptr;
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = "Cannot open the archive " + archive + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw EFileError(msg, EIO);
    }
    return TZipPtr(z);
}

// Owns one descriptor and closes it when destroyed or reset. A caller takes ownership by reading
// Fd and setting it to -1.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    void Reset(int fd = -1) {
        if (Fd >= 0) ::close(Fd);
        Fd = fd;
    }
};

// The file a write replaces: an archive reached through a symbolic link is written where
// the link points, so that the link stays and the archive it names gets the change.
std::string WriteTarget(const std::string& archive) {
    struct stat st {};
    // Anything that is not a symbolic link, including a path that does not exist, is its own
    // target. realpath resolves the whole chain of links; a link it cannot resolve leaves the
    // link's own path.
    if (::lstat(archive.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return archive;
    char* real = ::realpath(archive.c_str(), nullptr);
    if (real == nullptr) return archive;
    std::string out(real);
    std::free(real);
    return out;
}

// A rewrite keeps only the members: data in front of the first one (the program of a
// self-extracting archive) would be lost, so such an archive is never written.
void RefuseArchiveWithPrefix(const std::string& archive) {
    // O_NONBLOCK keeps the open from waiting on a special file, which fstat then turns away. A
    // file that cannot be opened, is not regular or is empty passes here and is left to the open
    // that follows.
    TFd fd(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Fd < 0 || ::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    char head[4] = {};
    // A file that starts with a local member header, or with the end record alone (an archive with
    // no members), has nothing in front of its members. Any other start is refused with EPERM.
    if (::pread(fd.Fd, head, sizeof head, 0) == 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return;
    throw EFileError("Cannot write the archive " + archive +
                         ": it holds data in front of its members (a self-extracting program) "
                         "that a rewrite would lose.",
                     EPERM);
}

// Opens Target (the file a write replaces, see WriteTarget) to be rewritten.
TZipPtr OpenForRewrite(const std::string& target, int flags) {
    RefuseArchiveWithPrefix(target);
    return OpenArchive(target, flags);
}

// The index of Member, by its exact name or else by one that differs only in case; -1
// when there is none.
zip_int64_t LocateMember(zip_t* z, const std::string& member) {
    // An exact match wins; only then is a member that differs in case taken, so "Readme.txt" finds
    // "README.TXT" when nothing spelled "Readme.txt" exists.
    zip_int64_t idx = zip_name_locate(z, member.c_str(), 0);
    return idx >= 0 ? idx : zip_name_locate(z, member.c_str(), ZIP_FL_NOCASE);
}

bool IsSymlinkEntry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return false;
    // For Unix archives the upper 16 bits of the external attributes hold the file mode. When the
    // attributes cannot be read, the member counts as no link.
    return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16);
}

TFileInfoRec InfoOf(zip_t* z, zip_uint64_t index, const std::string& name) {
    TFileInfoRec info;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) == 0) {
        // The time is kept in DOS form and the size is the uncompressed size. The low byte of the
        // external attributes is taken as the DOS attributes.
        if (st.valid & ZIP_STAT_MTIME) info.Time = DosDateTimeFromUnix(st.mtime);
        if (st.valid & ZIP_STAT_SIZE) info.Size = static_cast<int64_t>(st.size);
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) == 0) info.Attributes = attr & 0xFF;
    const bool folder = !name.empty() && name.back() == '/';
    // A name ending in "/" is a folder and lists with size 0. A file with no DOS attribute bits
    // gets faArchive, so it never lists with attributes 0.
    if (folder) {
        info.Attributes |= faDirectory;
        info.Size = 0;
    } else if (info.Attributes == 0) {
        info.Attributes = faArchive;
    }
    return info;
}

// "a/b/c.txt" gives "a/b/" and "c.txt" gives an empty string.
std::string Folder(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Reads a member from the archive block by block.
class TZipMemberStream : public TStream {
public:
    // The stream shares the archive handle, so it stays readable after the reader cache drops or
    // replaces it. The member is opened at once, and a failure raises from the constructor.
    TZipMemberStream(std::shared_ptr<zip_t> zip, zip_uint64_t index, int64_t size, std::string name)
        : FZip(std::move(zip)), FIndex(index), FSize(size), FName(std::move(name)) {
        Open();
    }
    ~TZipMemberStream() override { CloseFile(); }

    // The member holds exactly the size its header gives: a member that expands to more
    // (a crafted archive) or ends before it is an error, not a short or endless read.
    size_t Read(void* buffer, size_t count) override {
        if (count == 0) return 0;
        // At the declared end, one more byte is tried. Getting one means the data runs past its
        // header, and that raises instead of being read without end.
        if (FPos >= FSize) {
            char extra;
            zip_int64_t n = zip_fread(FFile, &extra, 1);
            if (n < 0) throw EFileError("Cannot read " + FName + ": " + zip_file_strerror(FFile), EIO);
            if (n > 0)
                throw EFileError("Cannot read " + FName + ": it holds more than the " +
                                     IntToStr(FSize) + " bytes its header gives.",
                                 EIO);
            return 0;
        }
        // The read never asks for more than remains: with FSize 10, FPos 8 and count 64, it asks
        // for 2 bytes.
        count = static_cast<size_t>(std::min<int64_t>(int64_t(count), FSize - FPos));
        zip_int64_t n = zip_fread(FFile, buffer, count);
        if (n < 0) throw EFileError("Cannot read " + FName + ": " + zip_file_strerror(FFile), EIO);
        if (n == 0)
            throw EFileError("Cannot read " + FName + ": it ends after " + IntToStr(FPos) +
                                 " of the " + IntToStr(FSize) + " bytes its header gives.",
                             EIO);
        FPos += n;
        return static_cast<size_t>(n);
    }
    void Write(const void*, size_t) override {
        throw EFileError("The archive member " + FName + " is open for reading only.", EBADF);
    }
    int64_t Size() override { return FSize; }
    int64_t Position() override { return FPos; }
    // A libzip member is read forward only. Going back reopens it at 0, and every move then reads
    // and throws away BlockSize pieces. A position past the end stops at the end.
    void SetPosition(int64_t position) override {
        if (position < 0) position = 0;
        if (position < FPos) {
            CloseFile();
            Open();
        }
        std::vector<char> buf(BlockSize);
        while (FPos < position) {
            size_t want = static_cast<size_t>(std::min<int64_t>(position - FPos, BlockSize));
            if (Read(buf.data(), want) == 0) break;
        }
    }
    void SetSize(int64_t) override {
        throw EFileError("The archive member " + FName + " is open for reading only.", EBADF);
    }

private:
    // Each reopen starts at byte 0, so FPos is reset with it.
    void Open() {
        FFile = zip_fopen_index(FZip.get(), FIndex, 0);
        if (FFile == nullptr) ZipFail("Cannot open " + FName, FZip.get());
        FPos = 0;
    }
    void CloseFile() {
        if (FFile) zip_fclose(FFile);
        FFile = nullptr;
    }
    std::shared_ptr<zip_t> FZip;
    zip_uint64_t FIndex;
    int64_t FSize;
    std::string FName;
    zip_file_t* FFile = nullptr;
    int64_t FPos = 0;
};

// A new file under a fresh hidden name in Folder (open as Dir, or by its path when Dir is
// AT_FDCWD), removed unless released (Name cleared).
struct TTempFile {
    int Dir;
    std::string Name;  // relative to Dir
    std::string Path;  // Folder + the file's name
    int Fd = -1;
    TTempFile(int dir, const std::string& folder, const char* prefix, mode_t mode) : Dir(dir) {
        // Only a name that already exists is retried, up to 100 times. O_EXCL with O_NOFOLLOW
        // means no existing file or link is ever opened or followed, and any other error stops at
        // once.
        for (int attempt = 0; attempt < 100 && Fd < 0; ++attempt) {
            const std::string leaf = prefix + QNStringUtils().RandomString(12);
            Path = folder + leaf;
            // With AT_FDCWD the name to open is the whole path; with an open folder it is the leaf
            // alone.
            Name = dir == AT_FDCWD ? Path : leaf;
            Fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (Fd < 0 && errno != EEXIST) break;
        }
        if (Fd < 0) {
            const int err = errno;
            // Name is cleared so that the destructor removes no file this object did not create.
            Name.clear();
            throw EFileError("Cannot create a temporary file in " + folder + ": " + SysErrorMessage(err), err);
        }
    }
    ~TTempFile() {
        if (Fd >= 0) ::close(Fd);
        // A temporary file that was not released by clearing Name is removed together with its
        // contents.
        if (!Name.empty()) ::unlinkat(Dir, Name.c_str(), 0);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    // Partial writes continue from where they stopped, and EINTR retries the same piece.
    void WriteAll(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(Fd, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw EFileError("Cannot write " + Path + ": " + SysErrorMessage(errno), errno);
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
    }
    void CloseFd() {
        // Fd is cleared before closing, so a close that raises is not repeated by the destructor.
        // A failed close is reported because it can mean the written data was lost.
        const int fd = Fd;
        Fd = -1;
        if (fd >= 0 && ::close(fd) != 0)
            throw EFileError("Cannot write " + Path + ": " + SysErrorMessage(errno), errno);
    }
};

// Copies Source to the temporary file (left open); CRC and size of what was copied. False
// when the owner's cancel flag stopped it.
bool CopyToTemp(TLocationOwner* owner, TStream& source, TTempFile& temp, uLong& crc, int64_t& size) {
    std::vector<char> buf(BlockSize);
    // Starts from zlib's initial CRC, the same value FileCrc starts from, so the results compare
    // with a member's stored CRC.
    crc = crc32(0L, Z_NULL, 0);
    size = 0;
    for (;;) {
        // Cancellation is checked before each block. Returning false leaves the partial temporary
        // file for its destructor to remove.
        if (!owner->Continue()) return false;
        size_t n = source.Read(buf.data(), buf.size());
        if (n == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
        temp.WriteAll(buf.data(), n);
        size += static_cast<int64_t>(n);
    }
    return true;
}

// Opens the folder Rel ("" or components joined with "/") below the open folder Base,
// creating missing levels, without following a symbolic link at any level. -1 with
// errno set on failure; BadAt then names the level that failed.
int OpenFolderBelow(int base, const std::string& rel, std::string& badAt) {
    // Works on a duplicate, so the caller's Base descriptor stays open and unchanged.
    TFd fd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (fd.Fd < 0) return -1;
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        // Empty levels and "." are skipped, so "a//b/" opens "a" and then "b".
        if (part.empty() || part == ".") continue;
        // BadAt holds the path up to the level being handled: for "a/b/c" failing at "b", it is
        // "a/b".
        badAt = rel.substr(0, end);
        if (::mkdirat(fd.Fd, part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        // O_NOFOLLOW makes a link at any level fail with ELOOP, and an existing file there fails
        // with ENOTDIR, so nothing is created outside Base.
        int next = ::openat(fd.Fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        fd.Reset(next);
    }
    badAt.clear();
    // The descriptor is handed to the caller, who then closes it.
    const int out = fd.Fd;
    fd.Fd = -1;
    return out;
}

// The CRC and size of a file's bytes as they are now; false when it cannot be read.
bool FileCrc(const std::string& path, uLong& crc, int64_t& size) {
    // Reads the file as it is at this moment. AddFiles compares the result with the stored member,
    // so a file that changed after it was added does not match.
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Fd < 0) return false;
    std::vector<char> buf(BlockSize);
    crc = crc32(0L, Z_NULL, 0);
    size = 0;
    for (;;) {
        ssize_t n = ::read(fd.Fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
        size += n;
    }
}

// libzip cancels the commit when this returns nonzero, which happens when the owner's cancel flag
// says stop.
int CancelCommit(zip_t*, void* owner) {
    return static_cast<TLocationOwner*>(owner)->Continue() ? 0 : 1;
}

// An archive with no members: libzip removes such a file on commit, so an empty archive
// is written in its place.
void KeepEmptyArchive(const std::string& archive) {
    // An existing file is left alone. The written record starts with the end-record signature that
    // RefuseArchiveWithPrefix accepts, so the empty archive can be written again later.
    if (FileThere(archive)) return;
    static const char eocd[22] = {'P', 'K', 5, 6};
    WriteFileAtomic(archive, std::string_view(eocd, sizeof eocd));
}

}  // namespace

// Device, inode, size, and modification and change times to the nanosecond, joined with ":".
// Replacing or writing the file changes it, so a cached listing or reader can tell the file has
// changed. It is empty when stat fails.
std::string ArchiveFileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    return IntToStr(int64_t(st.st_dev)) + ":" + IntToStr(int64_t(st.st_ino)) + ":" +
           IntToStr(int64_t(st.st_size)) + ":" + IntToStr(int64_t(st.st_mtim.tv_sec)) + "." +
           IntToStr(int64_t(st.st_mtim.tv_nsec)) + ":" + IntToStr(int64_t(st.st_ctim.tv_sec)) + "." +
           IntToStr(int64_t(st.st_ctim.tv_nsec));
}

// Without an owner, the default location owner takes status messages and cancellation.
TQNZipMaster::TQNZipMaster(TLocationOwner* owner) : FOwner(owner ? owner : DefaultLocationOwner()) {}

TQNZipMaster::~TQNZipMaster() = default;

TQNStringList& TQNZipMaster::Names() {
    // The listing is rebuilt lazily on first use after it has been marked dirty. With no archive
    // name set, the sections are returned as they stand.
    if (Dirty && !FZipFileName.empty()) ReadContents();
    return FContentsStore.GetSection("ZipContents");
}
TQNStringList& TQNZipMaster::Infos() {
    if (Dirty && !FZipFileName.empty()) ReadContents();
    return FContentsStore.GetSection("ZipContentsInfo");
}
TQNStringList& TQNZipMaster::Stats() {
    if (Dirty && !FZipFileName.empty()) ReadContents();
    return FContentsStore.GetSection("ZipContentsStats");
}
TQNStringList& TQNZipMaster::Comments() {
    if (Dirty && !FZipFileName.empty()) ReadContents();
    return FContentsStore.GetSection("ZipContentsComments");
}

// Only the name is cleared; the lists keep their contents until SetZipFileName names an archive
// again.
void TQNZipMaster::Reset() {
    FZipFileName.clear();
    Dirty = true;
}

void TQNZipMaster::SetZipFileName(const std::string& archive) {
    const bool other = archive != FZipFileName;
    // The same archive is listed again only when it is dirty or its stamp has changed. Migration
    // runs only when the name changes.
    if (!other && !Dirty && ArchiveFileStamp(archive) == FListedStamp) return;
    FZipFileName = archive;
    ReadContents();
    if (!other) return;
    try {
        // A failed migration is shown as a warning and not raised, so opening the archive still
        // succeeds.
        MigrateBackupArchive();
    } catch (const std::exception& e) {
        // The archive stays as it was and can still be listed and read.
        FOwner->ShowStatus("Cannot migrate " + archive + ": " + e.what(), llWarning, true);
    }
}

void TQNZipMaster::EnsureCurrent(const std::string& archive) { SetZipFileName(archive); }

void TQNZipMaster::ReadContents() {
    TQNStringList& names = FContentsStore.GetSection("ZipContents");
    TQNStringList& infos = FContentsStore.GetSection("ZipContentsInfo");
    TQNStringList& stats = FContentsStore.GetSection("ZipContentsStats");
    TQNStringList& comments = FContentsStore.GetSection("ZipContentsComments");
    names.Clear();
    infos.Clear();
    stats.Clear();
    comments.Clear();
    FUnsafe.clear();
    FExact.clear();
    FFolded.clear();
    // A listing that fails leaves the component dirty, so the next use fails the same way
    // instead of taking the empty lists for the archive's.
    Dirty = true;
    // The stamp is taken before the archive is opened, so a change made while it is read shows up
    // as a stamp mismatch at the next use.
    const std::string stamp = ArchiveFileStamp(FZipFileName);
    TZipPtr z = OpenArchive(FZipFileName);
    Dirty = false;
    FListedStamp = stamp;
    // A missing archive lists no members with file count -1, telling it apart from an empty
    // archive, whose count is 0.
    if (!z) {
        stats.Add("FolderCount=1");
        stats.Add("FileSizeTotal=0");
        stats.Add("FileCount=-1");
        return;
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
        // A member without a name is skipped in every list, so names, infos, comments and FUnsafe
        // keep the same indexes.
        if (n == nullptr) continue;
        std::string name = n;
        TFileInfoRec info = InfoOf(z.get(), static_cast<zip_uint64_t>(i), name);
        const int at = names.Add(name);
        // emplace keeps the first index for a name already present. For "A.txt" and "a.txt", the
        // folded key "a.txt" leads to "A.txt", while each is still found by its exact name.
        FExact.emplace(name, at);
        FFolded.emplace(LowerCase(name), at);
        infos.Add(info.ToHex());
        comments.Add(std::string());
        FUnsafe.push_back(IsUnsafeMemberName(name) || IsSymlinkEntry(z.get(), static_cast<zip_uint64_t>(i)));
        total += info.Size;
    }
    // The handle is closed before the comments are read, which can take a while.
    z.reset();
    stats.Add("FolderCount=1");
    stats.Add("FileSizeTotal=" + IntToStr(total));
    stats.Add("FileCount=" + IntToStr(names.Count()));
    ReadComments();
}

void TQNZipMaster::ReadComments() {
    TQNStringList& names = FContentsStore.GetSection("ZipContents");
    TQNStringList& comments = FContentsStore.GetSection("ZipContentsComments");
    // A member can only have a comment when its notes file is a member too.
    bool anyNotes = false;
    // A quick check: without a member ending in ".ini" (at least one character before it, any
    // case), no member can have a comment, and the notes file is never read.
    for (int i = 0; i < names.Count() && !anyNotes; ++i)
        anyNotes = names[i].size() > 4 && SameText(names[i].substr(names[i].size() - 4), ".ini");
    if (!anyNotes) return;
    const std::string prefix = "zip://" + FZipFileName + "/";
    const std::vector<std::string> all = names.ToVector();
    TNotesIniFile notes(FOwner);
    for (size_t i = 0; i < all.size() && int(i) < comments.Count(); ++i) {
        const std::string& name = all[i];
        // Folders and unsafe members get no comment.
        if (name.empty() || name.back() == '/' || FUnsafe[i]) continue;
        const std::string& composed = notes.ComposeFor(prefix + name);
        // The location that ComposeFor gives must lie inside this archive, must not be the member
        // itself, and must be an existing member. Only then is CommentFor's text stored at the
        // member's index.
        if (composed.size() <= prefix.size() || composed.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string notesName = composed.substr(prefix.size());
        if (notesName == name || IndexOf(notesName) < 0) continue;
        comments.SetString(int(i), notes.CommentFor(prefix + name));
    }
}

// Runs only when the archive's location parses as a backup archive with Counter -1, CounterText
// "x" and a ".zip" extra suffix (any case). It also needs a member named with the target's base
// name and extension. That member is renamed to the next free backup name, and the archive is
// listed again.
void TQNZipMaster::MigrateBackupArchive() {
    if (FMigrating || FZipFileName.empty()) return;
    TBackupFileParts archive(FOwner);
    archive.SetLocation(FZipFileName);
    if (archive.Counter != -1 || archive.CounterText != "x" || !SameText(archive.ExtraSuffix, ".zip"))
        return;
    const std::string base = archive.Target->BaseName, ext = archive.Target->Extension;
    const std::string own = base + ext;
    const int at = IndexOf(own);
    if (at < 0) return;
    const std::string oldName = Names()[at];
    // FMigrating stays set while the guard lives, so a nested call returns at once.
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& f) : Flag(f) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard{FMigrating};
    FOwner->ShowStatus("Migrating " + FZipFileName + ".  Please wait...", llProgress, false);
    // The next free version of the file, which must not be a member already.
    TBackupFileParts file(FOwner);
    file.SetLocation(Folder(FZipFileName) + own);
    TBackupFileParts next(FOwner);
    next.SetLocation(file.GetBackupName(true, nullptr));
    // Counting starts at the counter GetBackupName proposes, and at 1 when that is lower. The
    // first n whose filled pattern and its ".diff" are both not members is taken.
    int n = std::max(1, next.Counter);
    TBackupPattern& pattern = FOwner->BackupPattern();
    std::string newName;
    for (;; ++n) {
        newName = pattern.FillBackupPattern(base, IntToStr(n), ext);
        if (IndexOf(newName) < 0 && IndexOf(newName + ".diff") < 0) break;
    }
    {
        const std::string target = WriteTarget(FZipFileName);
        TZipPtr z = OpenForRewrite(target, 0);
        // When the archive or the member has gone since it was listed, the migration ends without
        // a change.
        if (!z) return;
        zip_int64_t idx = zip_name_locate(z.get(), oldName.c_str(), 0);
        if (idx < 0) return;
        if (zip_file_rename(z.get(), static_cast<zip_uint64_t>(idx), newName.c_str(),
                            ZIP_FL_ENC_UTF_8) != 0)
            ZipFail("Cannot rename " + oldName + " in " + FZipFileName, z.get());
        if (zip_close(z.get()) != 0) ZipFail("Cannot write the archive " + FZipFileName, z.get());
        // zip_close has freed the handle, so the owner must not discard it again.
        z.release();
    }
    // The cached reader still holds the old directory, so it is dropped before the listing is
    // rebuilt.
    FReader.reset();
    ReadContents();
    FOwner->ShowStatus("Warning: Migrated ZipEntry \"" + oldName + "\" to \"" + newName +
                           "\" in ZipFile \"" + FZipFileName +
                           "\".  You may needed to rerun your last operation you need/use this ZipEntry.",
                       llWarning, true);
}

bool TQNZipMaster::IsUnsafeMemberName(const std::string& name) {
    if (name.empty()) return true;
    if (name.find('\0') != std::string::npos) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A second character ":" marks a drive path such as "C:x", which is refused like a path
    // starting at the root.
    if (name.size() >= 2 && name[1] == ':') return true;
    // A file named "." (alone or after a folder) can have no name of its own on disk.
    if (name == "." || (name.size() >= 2 && name.back() == '.' &&
                        (name[name.size() - 2] == '/' || name[name.size() - 2] == '\\')))
        return true;
    size_t start = 0;
    // Checks each component between "/" or "\\", the last one included, which is why start may
    // equal the size. "a/../b" is refused, while "a..b" and "..a" pass.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

int TQNZipMaster::IndexOf(const std::string& member) {
    // Names() is called first so that the indexes belong to a current listing.
    Names();
    auto e = FExact.find(member);
    if (e != FExact.end()) return e->second;
    auto f = FFolded.find(LowerCase(member));
    return f != FFolded.end() ? f->second : -1;
}

bool TQNZipMaster::MemberExists(const std::string& archive, const std::string& member) {
    EnsureCurrent(archive);
    return IndexOf(member) >= 0;
}

bool TQNZipMaster::MemberOrDiffExists(const std::string& archive, const std::string& member) {
    return MemberExists(archive, member) || MemberExists(archive, member + ".diff");
}

bool TQNZipMaster::MemberInfo(const std::string& archive, const std::string& member,
                              TFileInfoRec& info) {
    EnsureCurrent(archive);
    int i = IndexOf(member);
    // Info is cleared even when the member is missing. A stored record that does not parse leaves
    // the defaults and still returns true.
    info = TFileInfoRec();
    if (i < 0) return false;
    if (auto rec = TFileInfoRec::FromHex(Infos()[i])) info = *rec;
    return true;
}

void TQNZipMaster::Log(const std::string& text, bool verbose) {
    // Progress is shown in full when the call asks for verbose output or VerboseLog is set.
    FOwner->ShowStatus(text, llProgress, verbose || VerboseLog);
}

std::shared_ptr<zip> TQNZipMaster::Reader(const std::string& archive) {
    const std::string stamp = ArchiveFileStamp(archive);
    // A missing archive also drops the cached reader, so a file that comes back later is opened
    // fresh.
    if (stamp.empty()) {
        FReader.reset();
        return nullptr;
    }
    // The cached handle is reused only for the same name and an unchanged stamp; after any outside
    // write, the archive is opened again.
    if (FReader && FReaderName == archive && FReaderStamp == stamp) return FReader;
    TZipPtr z = OpenArchive(archive);
    FReader = std::shared_ptr<zip_t>(z.release(), TZipCloser());
    FReaderName = archive;
    FReaderStamp = stamp;
    return FReader;
}

// Built from the archive's own spelling of the name (which may differ in case from Member), the
// uncompressed size, the CRC and the time. Folders, missing members and a missing archive give an
// empty string.
std::string TQNZipMaster::MemberStamp(const std::string& archive, const std::string& member) {
    std::shared_ptr<zip_t> z = Reader(archive);
    if (!z) return std::string();
    zip_int64_t idx = LocateMember(z.get(), member);
    if (idx < 0) return std::string();
    const std::string name = zip_get_name(z.get(), static_cast<zip_uint64_t>(idx), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    if (name.empty() || name.back() == '/' ||
        zip_stat_index(z.get(), static_cast<zip_uint64_t>(idx), 0, &st) != 0)
        return std::string();
    return name + "\n" + IntToStr(int64_t(st.size)) + "\n" + IntToStr(int64_t(st.crc)) + "\n" +
           IntToStr(int64_t(st.mtime));
}

std::unique_ptr<TStream> TQNZipMaster::OpenMember(const std::string& archive,
                                                  const std::string& member) {
    std::shared_ptr<zip_t> z = Reader(archive);
    if (!z) return nullptr;
    zip_int64_t idx = LocateMember(z.get(), member);
    if (idx < 0) return nullptr;
    const std::string name = zip_get_name(z.get(), static_cast<zip_uint64_t>(idx), 0);
    // Folder members have no contents to read.
    if (!name.empty() && name.back() == '/') return nullptr;
    if (IsUnsafeMemberName(name) || IsSymlinkEntry(z.get(), static_cast<zip_uint64_t>(idx))) {
        FOwner->ShowStatus("Refused to read zip://" + archive + "/" + name +
                               ": the member is a link or its path leaves the archive's folder.",
                           2, true);
        return nullptr;
    }
    // The stream is held to the size in the member's header and raises when the data is longer or
    // shorter.
    TFileInfoRec info = InfoOf(z.get(), static_cast<zip_uint64_t>(idx), name);
    return std::make_unique<TZipMemberStream>(std::move(z), static_cast<zip_uint64_t>(idx),
                                              info.Size, "zip://" + archive + "/" + name);
}

bool TQNZipMaster::ExtractIndex(const std::string& archive, zip_t* z, int64_t index,
                                const std::string& name, const std::string& base,
                                std::string& outPath, bool verbose) {
    // The name is checked before any folder is touched. Because an empty name counts as unsafe,
    // name.back() below always has a character to read.
    const auto idx = static_cast<zip_uint64_t>(index);
    if (IsUnsafeMemberName(name) || IsSymlinkEntry(z, idx)) {
        FOwner->ShowStatus("Refused to read zip://" + archive + "/" + name +
                               ": the member is a link or its path leaves the archive's folder.",
                           2, true);
        return false;
    }
    ForceDirectories(base);
    TFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.Fd < 0)
        throw EFileError("Cannot open the folder " + base + ": " + SysErrorMessage(errno), errno);
    const bool folder = name.back() == '/';
    const std::string folderPart = folder ? name : Folder(name);
    std::string badAt;
    TFd dir(OpenFolderBelow(baseFd.Fd, folderPart, badAt));
    // ELOOP, ENOTDIR and EEXIST mean a link or a file stands where a folder must be. That is
    // refused with a message instead of raised, so ExtractAll carries on with the other members.
    if (dir.Fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == EEXIST) {
            FOwner->ShowStatus("Refused to extract zip://" + archive + "/" + name + ": " + base +
                                   badAt + " is a link or not a folder.",
                               2, true);
            return false;
        }
        throw EFileError("Cannot create the folder " + base + badAt + ": " + SysErrorMessage(err),
                         err);
    }
    if (folder) {
        outPath = base + name;
        return true;
    }
    const std::string leaf = name.substr(folderPart.size());
    const std::string target = base + name;
    TFileInfoRec info = InfoOf(z, idx, name);
    // The caller owns the archive handle, so the stream gets a pointer that does nothing when it
    // is destroyed.
    TZipMemberStream in(std::shared_ptr<zip_t>(z, [](zip_t*) {}), idx, info.Size,
                        "zip://" + archive + "/" + name);
    // The temporary file is made in the destination folder itself, so renameat stays on one file
    // system and replaces the target in one step.
    TTempFile temp(dir.Fd, base + folderPart, ".qnzip-", 0644);
    uLong crc = 0;
    int64_t size = 0;
    // On cancellation, the temporary file's destructor removes it and the target is left
    // untouched.
    if (!CopyToTemp(FOwner, in, temp, crc, size)) return false;
    if (info.Time != 0) {
        // Only the modification time is set from the member; UTIME_OMIT leaves the access time as
        // it is.
        struct timespec t[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(UnixFromDosDateTime(info.Time)), 0}};
        ::futimens(temp.Fd, t);
    }
    if (info.Attributes & faReadOnly) ::fchmod(temp.Fd, 0444);
    temp.CloseFd();
    // renameat replaces an existing file of that name. Clearing Name afterwards keeps the
    // destructor from removing the finished file.
    if (::renameat(dir.Fd, temp.Name.c_str(), dir.Fd, leaf.c_str()) != 0)
        throw EFileError("Cannot write " + target + ": " + SysErrorMessage(errno), errno);
    temp.Name.clear();
    outPath = target;
    Log("Unzipped zip://" + archive + "/" + name + " to " + target, verbose);
    return true;
}

bool TQNZipMaster::ExtractMember(const std::string& archive, const std::string& member,
                                 std::string& outPath, bool verbose,
                                 const std::string& destFolder) {
    outPath.clear();
    // An empty member name extracts the whole archive and returns true when at least one member
    // was written.
    if (member.empty()) return !ExtractAll(archive, verbose, destFolder).Empty();
    std::string base = destFolder.empty() ? Folder(archive) : destFolder;
    // Base always ends in "/" unless it is empty, so member paths can be added to it directly.
    if (!base.empty() && base.back() != '/') base += '/';
    std::shared_ptr<zip_t> z = Reader(archive);
    if (!z) return false;
    zip_int64_t idx = LocateMember(z.get(), member);
    if (idx < 0) return false;
    const std::string name = zip_get_name(z.get(), static_cast<zip_uint64_t>(idx), 0);
    // A single folder member is not extracted here, while ExtractAll creates folder members.
    if (name.empty() || name.back() == '/') return false;
    return ExtractIndex(archive, z.get(), idx, name, base, outPath, verbose);
}

TQNStringList TQNZipMaster::ExtractAll(const std::string& archive, bool verbose,
                                       const std::string& destFolder) {
    TQNStringList results;
    std::string base = destFolder.empty() ? Folder(archive) : destFolder;
    if (!base.empty() && base.back() != '/') base += '/';
    std::shared_ptr<zip_t> z = Reader(archive);
    if (!z) return results;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Cancellation is checked between members. Members that are refused or have no name are
        // skipped, and the result holds only the paths written.
        if (!FOwner->Continue()) break;
        const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
        if (n == nullptr || *n == '\0') continue;
        std::string out;
        if (ExtractIndex(archive, z.get(), i, n, base, out, verbose)) results.Add(out);
    }
    return results;
}

bool TQNZipMaster::AddFromStream(const std::string& archive, const std::string& member,
                                 TStream& stream, const TFileInfoRec& info) {
    if (IsUnsafeMemberName(member))
        throw EFileError("The member name \"" + member + "\" is not allowed in an archive.", EINVAL);
    const std::string target = WriteTarget(archive);
    // The stream goes to a temporary file first, which gives the source for both ways of writing
    // and the CRC and size to check against.
    TTempFile temp(AT_FDCWD, FOwner->TempFolder(), "zipadd-", 0600);
    uLong crc = 0;
    int64_t size = 0;
    stream.SetPosition(0);
    if (!CopyToTemp(FOwner, stream, temp, crc, size)) return false;
    temp.CloseFd();
    // Without a time in Info, the member is dated now.
    const time_t mtime = info.Time != 0 ? static_cast<time_t>(UnixFromDosDateTime(info.Time)) : ::time(nullptr);
    const bool folder = !member.empty() && member.back() == '/';
    // These are Unix file modes: folder 040755, read-only file 0100444, any other file 0100644.
    const uint32_t mode = folder ? 040755u : ((info.Attributes & faReadOnly) ? 0100444u : 0100644u);
    // An existing archive gets the member added in place; a new one, a folder member or an
    // archive that cannot take it so is written whole.
    bool appended = false;
    // Only a file member in an existing archive is appended in place, and its name must be UTF-8
    // or the call raises. When the append declines and the owner has not cancelled, the archive is
    // rewritten.
    if (!folder && FileThere(target)) {
        if (!IsUtf8(member)) throw EFileError("The member name \"" + member + "\" is not UTF-8.", EINVAL);
        appended = ZipAppendMembers(target, {{member, temp.Path, int64_t(mtime), mode, info.Attributes & 0xFFu}}, FOwner);
        if (!appended && !FOwner->Continue()) return false;
    }
    if (!appended) {
        TZipPtr z = OpenForRewrite(target, ZIP_CREATE);
        zip_source_t* src = zip_source_file_create(temp.Path.c_str(), 0, -1, nullptr);
        if (src == nullptr) ZipFail("Cannot add " + member, z.get());
        // ZIP_FL_OVERWRITE replaces a member of the same name, so adding again updates the member.
        zip_int64_t idx = zip_file_add(z.get(), member.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            ZipFail("Cannot add " + member + " to " + archive, z.get());
        }
        zip_file_set_mtime(z.get(), static_cast<zip_uint64_t>(idx), mtime, 0);
        // The mode goes in the upper 16 bits and the DOS attributes in the low byte, the layout
        // that InfoOf and IsSymlinkEntry read back.
        zip_file_set_external_attributes(z.get(), static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         (mode << 16) | (info.Attributes & 0xFF));
        if (zip_close(z.get()) != 0) ZipFail("Cannot write the archive " + archive, z.get());
        z.release();
        FlushWritten(target);
    }
    // The listing and the cached reader both describe the old archive, so both are invalidated
    // before the check reads the file again.
    Dirty = true;
    FReader.reset();
    // Read the member's size and CRC back from the committed archive.
    TZipPtr check = OpenArchive(target);
    zip_stat_t st;
    zip_stat_init(&st);
    // The check looks up the exact name. A member whose size or CRC differs from what was copied
    // raises EIO after the archive has already been written.
    if (!check || zip_stat(check.get(), member.c_str(), 0, &st) != 0 ||
        static_cast<int64_t>(st.size) != size || st.crc != crc)
        throw EFileError("The member " + member + " of " + archive +
                             " does not read back as written.", EIO);
    return true;
}

bool TQNZipMaster::AddFile(const std::string& archive, const std::string& filePath,
                           std::string& outLocation, bool verbose) {
    // The only file is handed to AddFiles, so on success that file is removed like any other
    // source.
    outLocation.clear();
    TQNStringList one;
    one.Add(filePath);
    TQNStringList added = AddFiles(archive, one, verbose);
    if (added.Empty()) return false;
    outLocation = added[0];
    return true;
}

TQNStringList TQNZipMaster::AddFiles(const std::string& archive, const TQNStringList& files,
                                     bool verbose) {
    TQNStringList locations;
    const std::string root = Folder(archive);
    const std::string target = WriteTarget(archive);
    struct TItem {
        std::string File, Member;
    };
    std::vector<TItem> items;
    std::vector<TZipAppendItem> appends;
    for (int i = 0; i < files.Count(); ++i) {
        const std::string& filePath = files[i];
        std::string member;
        // A file below the archive's folder (compared without case) keeps its relative path as the
        // member name. With archive "/d/a.zip", "/d/sub/x.txt" becomes "sub/x.txt" and "/e/y.txt"
        // becomes "y.txt".
        if (!root.empty() && filePath.size() > root.size() &&
            SameText(std::string_view(filePath).substr(0, root.size()), root))
            member = filePath.substr(root.size());
        else
            member = filePath.substr(filePath.rfind('/') + 1);
        struct stat st {};
        // Files that are not regular, names that are unsafe, and the archive itself or its link
        // target are skipped with a warning.
        if (::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            IsUnsafeMemberName(member) || filePath == archive || filePath == target) {
            FOwner->ShowStatus("Cannot add " + filePath + " to " + archive +
                                   ": it is not a file that can be added.",
                               llWarning, true);
            continue;
        }
        if (!IsUtf8(member)) {
            // A name that is no UTF-8 cannot be a member; the other files still go.
            FOwner->ShowStatus("Cannot add " + filePath + " to " + archive + ": its name is not UTF-8.",
                               llWarning, true);
            continue;
        }
        items.push_back({filePath, member});
        // A file with no write bit at all is marked read-only.
        const uint32_t attr = faArchive | ((st.st_mode & 0222) == 0 ? uint32_t(faReadOnly) : 0u);
        appends.push_back({member, filePath, int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mode & 0177777), attr});
    }
    if (items.empty()) return locations;
    // An existing archive gets the members added in place; otherwise it is written whole.
    bool appended = FileThere(target) && ZipAppendMembers(target, appends, FOwner);
    if (!appended && !FOwner->Continue()) return locations;
    if (!appended) {
        TZipPtr z = OpenForRewrite(target, ZIP_CREATE);
        // The callback lets the owner's cancel flag stop the commit itself, which can take long
        // for many files.
        zip_register_cancel_callback_with_state(z.get(), CancelCommit, nullptr, FOwner);
        for (const TZipAppendItem& a : appends) {
            zip_source_t* src = zip_source_file_create(a.SourcePath.c_str(), 0, -1, nullptr);
            if (src == nullptr) ZipFail("Cannot add " + a.SourcePath, z.get());
            zip_int64_t idx = zip_file_add(z.get(), a.Member.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                zip_source_free(src);
                ZipFail("Cannot add " + a.Member + " to " + archive, z.get());
            }
            zip_file_set_mtime(z.get(), static_cast<zip_uint64_t>(idx), time_t(a.MTime), 0);
            zip_file_set_external_attributes(z.get(), static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             (a.UnixMode << 16) | a.DosAttributes);
        }
        if (!FOwner->Continue()) return locations;
        if (zip_close(z.get()) != 0) {
            // A cancelled commit leaves the archive as it was and reports nothing added.
            if (zip_error_code_zip(zip_get_error(z.get())) == ZIP_ER_CANCELLED) return locations;
            ZipFail("Cannot write the archive " + archive, z.get());
        }
        z.release();
        FlushWritten(target);
    }
    Dirty = true;
    FReader.reset();
    // Each source goes only when the member reads back as the file is now.
    TZipPtr check = OpenArchive(target);
    // Each source file is removed only when its member matches the file's current bytes. A file
    // that does not match is kept with a warning, and it gets no location.
    for (const TItem& item : items) {
        zip_stat_t st;
        zip_stat_init(&st);
        uLong crc = 0;
        int64_t size = 0;
        if (!check || zip_stat(check.get(), item.Member.c_str(), 0, &st) != 0 ||
            !FileCrc(item.File, crc, size) || static_cast<int64_t>(st.size) != size ||
            st.crc != crc) {
            FOwner->ShowStatus("The member " + item.Member + " of " + archive +
                                   " does not read back as " + item.File + "; the file is kept.",
                               llWarning, true);
            continue;
        }
        const std::string location = "zip://" + archive + "/" + item.Member;
        locations.Add(location);
        Log("Zipped " + item.File + " to " + location, verbose);
        ::unlink(item.File.c_str());
    }
    return locations;
}

bool TQNZipMaster::DeleteMember(const std::string& archive, const std::string& member,
                                bool verbose) {
    const std::string target = WriteTarget(archive);
    TZipPtr z = OpenForRewrite(target, 0);
    if (!z) return false;
    zip_int64_t idx = LocateMember(z.get(), member);
    if (idx < 0) return false;
    // The raw name gives the exact spelling in the archive, which the in-place removal needs.
    const char* exact = zip_get_name(z.get(), static_cast<zip_uint64_t>(idx), ZIP_FL_ENC_RAW);
    // The in-place removal is tried only when other members remain. A sole member is always
    // deleted by a rewrite.
    if (exact != nullptr && zip_get_num_entries(z.get(), 0) > 1) {
        // Taken out of the directory in place when the archive allows it.
        const std::string name = exact;
        // The rewrite handle is closed without writing before the in-place removal works on the
        // file. When that removal declines, the archive is opened again and the member looked up
        // once more.
        z.reset();
        if (ZipRemoveMembers(target, {name})) {
            Dirty = true;
            FReader.reset();
            Log("Deleted ZipEntry " + member + " from " + archive, verbose);
            return true;
        }
        z = OpenForRewrite(target, 0);
        idx = z ? LocateMember(z.get(), member) : -1;
        if (idx < 0) return false;
    }
    if (zip_delete(z.get(), static_cast<zip_uint64_t>(idx)) != 0)
        ZipFail("Cannot delete " + member + " from " + archive, z.get());
    if (zip_close(z.get()) != 0) ZipFail("Cannot write the archive " + archive, z.get());
    z.release();
    // libzip removes an archive left with no members when it commits, so an empty archive is
    // written back in its place.
    KeepEmptyArchive(target);
    Dirty = true;
    FReader.reset();
    Log("Deleted ZipEntry " + member + " from " + archive, verbose);
    return true;
}
