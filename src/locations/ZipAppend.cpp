/*
 * Updates a zip archive in place. New members are deflated onto the file starting where its
 * central directory began. Members that are removed or replaced are only left out of the rewritten
 * directory, and a new directory and end record close the file. Before anything is overwritten,
 * the old directory and end record are saved to a hidden journal beside the archive and made
 * durable, so RollBack can restore the exact old bytes after a cancel, an error or a crash;
 * RecoverZipAppend does this on the next call. The archive stays under an exclusive flock
 * throughout, and split, Zip64, prefixed or overly wasteful archives are refused with false.
 */
#include "locations/ZipAppend.h"

#include "locations/LocationOwner.h"

#include "common/SafeFile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// When set, it is called with 1 to 5 at fixed points of ZipUpdateMembers: 1 once the journal is
// durable, 2 halfway through the first item's data, 3 after all member data, 4 after the new
// directory but before the end record, and 5 once the new archive is synced.
void (*ZipAppendStepHook)(int step) = nullptr;

namespace {

// The four-byte signatures of the local header, central entry, end record and Zip64 locator,
// compared as little-endian numbers read by Get.
constexpr uint32_t LocalSig = 0x04034b50, CentralSig = 0x02014b50, EndSig = 0x06054b50, Zip64LocatorSig = 0x07064b50;
// Fixed byte sizes of the end record, a central entry and a local header, each without its
// variable name, extra and comment fields.
constexpr size_t EndSize = 22, CentralSize = 46, LocalSize = 30;
// The value zip stores in a 32-bit field to mean the real value sits in a Zip64 record; it is also
// the size ceiling for everything this file writes.
constexpr int64_t Limit32 = 0xFFFFFFFFll;
constexpr size_t BlockSize = 1 << 20;
constexpr std::string_view JournalMagic = "QNZIPJOURNAL2\n";

void Step(int step) {
    if (ZipAppendStepHook) ZipAppendStepHook(step);
}

// Reads N bytes (at most 4) as a little-endian number, starting from the highest byte; for example
// bytes 50 4B 03 04 give 0x04034b50.
uint32_t Get(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Appends N little-endian bytes of V; past the eighth byte it writes zeros, so Put(local, 0, 12)
// reserves twelve zero bytes.
void Put(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(i < 8 ? static_cast<char>(v >> (8 * i) & 0xFF) : '\0');
}

// Overwrites N bytes already in Out at offset At, used to fill in the CRC and sizes once they are
// known.
void Patch(std::string& out, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + size_t(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// Throws EFileError carrying the system's text for Err, so callers keep the errno.
[[noreturn]] void Fail(const std::string& what, int err) {
    throw EFileError(what + ": " + SysErrorMessage(err), err);
}

// Loops until all N bytes are written, since pwrite may write fewer; EINTR retries, and any other
// error throws.
void PWriteAll(int fd, const void* data, size_t n, int64_t at, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write " + path, errno);
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
}

// False on an error or on end of file before N bytes, so a short file reads as a failure rather
// than as zeros.
bool PReadAll(int fd, void* data, size_t n, int64_t at) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        at += r;
    }
    return true;
}

// Fsyncs the folder holding Path so that a created or removed name survives a crash. A path
// without "/" uses ".", and "/x" uses "/".
bool SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Fd >= 0 && ::fsync(dir.Fd) == 0;
}

// The archive's tail as found: where its directory starts and what follows it.
struct TTail {
    uint64_t Device = 0, Inode = 0;  // the archive file the tail is of
    int64_t Size = 0;          // the archive file's length
    int64_t CentralOffset = 0; // where the central directory starts
    std::string Bytes;         // the central directory and the end record, to its end
    uint32_t Entries = 0;
    std::string Comment;
};

// Reads the end record and the directory; false when the archive is not one to append to.
bool ReadTail(int fd, int64_t size, TTail& tail) {
    // The end record is 22 bytes plus a comment of up to 65535, so the search window covers at
    // most the last 22 + 0xFFFF bytes.
    if (size < int64_t(EndSize)) return false;
    const int64_t window = std::min<int64_t>(size, int64_t(EndSize) + 0xFFFF);
    std::string buf(size_t(window), '\0');
    if (!PReadAll(fd, buf.data(), buf.size(), size - window)) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(buf.data());
    // Scans backwards for a signature whose comment length ends exactly at end of file. In a
    // 1000-byte file with no comment, only i = 978 matches, giving endAt = 978.
    for (int64_t i = window - int64_t(EndSize); i >= 0; --i) {
        if (Get(b + i, 4) != EndSig) continue;
        const uint32_t commentLength = Get(b + i + 20, 2);
        if (i + int64_t(EndSize) + commentLength != window) continue;
        const int64_t endAt = size - window + i;
        const uint32_t disk = Get(b + i + 4, 2), cdDisk = Get(b + i + 6, 2);
        const uint32_t onDisk = Get(b + i + 8, 2), total = Get(b + i + 10, 2);
        const int64_t cdSize = Get(b + i + 12, 4), cdOffset = Get(b + i + 16, 4);
        // Refuses multi-disk archives, Zip64 sentinels, and any directory that does not end
        // exactly where the end record begins.
        if (disk != 0 || cdDisk != 0 || onDisk != total || total == 0xFFFF || cdSize == Limit32 ||
            cdOffset == Limit32 || cdOffset + cdSize != endAt)
            return false;
        // A Zip64 end locator sits exactly 20 bytes before the end record; if present, the 32-bit
        // fields cannot be trusted.
        if (endAt >= 20) {
            uint8_t locator[4];
            if (PReadAll(fd, locator, 4, endAt - 20) && Get(locator, 4) == Zip64LocatorSig) return false;
        }
        tail.Size = size;
        tail.CentralOffset = cdOffset;
        tail.Entries = total;
        tail.Comment = buf.substr(size_t(i + int64_t(EndSize)), commentLength);
        // Bytes holds everything from the directory to end of file, which is exactly what the
        // journal must save and restore.
        tail.Bytes.resize(size_t(size - cdOffset));
        return PReadAll(fd, tail.Bytes.data(), tail.Bytes.size(), cdOffset);
    }
    return false;
}

// One entry of the central directory as it stands.
struct TCentralEntry {
    std::string Name;
    size_t At = 0, Length = 0;  // in the directory's bytes
    // Local header, name, central extra length and compressed data, plus 16 for a data descriptor
    // when flag bit 3 is set. The local extra field may differ in length, hence only approximate.
    int64_t Span = 0;           // about what the member takes in the archive
    int64_t Offset = 0;         // of its local header
};

bool ParseCentral(const TTail& tail, std::vector<TCentralEntry>& entries) {
    const auto* b = reinterpret_cast<const uint8_t*>(tail.Bytes.data());
    // The directory's own length: the tail minus the end record and its comment.
    const size_t cdSize = tail.Bytes.size() - EndSize - tail.Comment.size();
    size_t at = 0;
    for (uint32_t k = 0; k < tail.Entries; ++k) {
        if (at + CentralSize > cdSize || Get(b + at, 4) != CentralSig) return false;
        const uint32_t flags = Get(b + at + 8, 2);
        const int64_t csize = Get(b + at + 20, 4), usize = Get(b + at + 24, 4);
        const size_t nameLength = Get(b + at + 28, 2), extraLength = Get(b + at + 30, 2),
                     commentLength = Get(b + at + 32, 2);
        const int64_t offset = Get(b + at + 42, 4);
        // Any Zip64 sentinel means the real values live in an extra field this code does not read,
        // so the archive is refused.
        if (csize == Limit32 || usize == Limit32 || offset == Limit32) return false;
        const size_t length = CentralSize + nameLength + extraLength + commentLength;
        if (at + length > cdSize) return false;
        TCentralEntry e;
        e.Name.assign(tail.Bytes, at + CentralSize, nameLength);
        e.At = at;
        e.Length = length;
        e.Offset = offset;
        e.Span = int64_t(LocalSize + nameLength + extraLength) + csize + ((flags & 8) ? 16 : 0);
        entries.push_back(std::move(e));
        at += length;
    }
    // The entries must use up the directory exactly; leftover bytes mean the count or lengths are
    // inconsistent.
    return at == cdSize;
}

// DOS date and time of Unix time T, in local time as zip readers take it.
void DosTime(int64_t t, uint32_t& time, uint32_t& date) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    ::localtime_r(&tt, &tm);
    // DOS dates cannot go before 1980, so earlier times become 1980-01-01 00:00:00.
    if (tm.tm_year < 80) {
        tm.tm_year = 80, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    }
    // Seconds are stored halved. For example, 14:30:45 gives 14<<11 | 30<<5 | 22 = 29654.
    time = uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec) / 2;
    date = uint32_t(tm.tm_year - 80) << 9 | uint32_t(tm.tm_mon + 1) << 5 | uint32_t(tm.tm_mday);
}

// The journal: magic, the archive's old length and directory offset, the old tail, and a
// CRC of all of it.
std::string JournalBytes(const TTail& tail) {
    // Layout: magic, five 8-byte fields (device, inode, old size, old directory offset, tail
    // length), the tail, and a CRC-32 of everything before it.
    std::string j(JournalMagic);
    Put(j, tail.Device, 8);
    Put(j, tail.Inode, 8);
    Put(j, uint64_t(tail.Size), 8);
    Put(j, uint64_t(tail.CentralOffset), 8);
    Put(j, tail.Bytes.size(), 8);
    j += tail.Bytes;
    Put(j, crc32(0, reinterpret_cast<const Bytef*>(j.data()), uInt(j.size())), 4);
    return j;
}

bool ParseJournal(const std::string& j, uint64_t& device, uint64_t& inode, int64_t& size, int64_t& offset,
                  std::string& bytes) {
    // 44 is the five 8-byte fields plus the 4-byte CRC; anything shorter cannot be a whole
    // journal.
    if (j.size() < JournalMagic.size() + 44 || j.compare(0, JournalMagic.size(), JournalMagic) != 0) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(j.data());
    const uint32_t crc = Get(b + j.size() - 4, 4);
    if (crc != crc32(0, b, uInt(j.size() - 4))) return false;
    size_t at = JournalMagic.size();
    auto get64 = [&] {
        const uint64_t v = uint64_t(Get(b + at, 4)) | uint64_t(Get(b + at + 4, 4)) << 32;
        at += 8;
        return v;
    };
    device = get64();
    inode = get64();
    size = int64_t(get64());
    offset = int64_t(get64());
    const uint64_t n = get64();
    // The saved tail must run from the directory offset to the old end of file, the only shape
    // JournalBytes writes.
    if (at + n + 4 != j.size() || offset < 0 || offset + int64_t(n) != size) return false;
    bytes.assign(j, at, size_t(n));
    return true;
}

// Puts the archive open as Fd back as the journal at JournalPath says it was.
void RollBack(int fd, const std::string& archive, const std::string& journalPath) {
    std::string journal;
    try {
        // An unreadable journal leaves both the archive and the journal as they are.
        journal = ReadFileBytes(journalPath);
    } catch (const EFileError&) {
        return;
    }
    int64_t size = 0, offset = 0;
    uint64_t device = 0, inode = 0;
    std::string bytes;
    struct stat st {};
    // Only the very file the journal was written for, as long as it still reaches the old
    // directory's place, is put back; another file under the archive's name is left alone.
    if (ParseJournal(journal, device, inode, size, offset, bytes) && ::fstat(fd, &st) == 0 &&
        uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode && st.st_size >= offset) {
        // Everything before Offset was never written by an update, so writing back the old tail
        // and cutting at the old size restores the archive byte for byte.
        PWriteAll(fd, bytes.data(), bytes.size(), offset, archive);
        if (::ftruncate(fd, size) != 0 || ::fdatasync(fd) != 0) Fail("Cannot restore " + archive, errno);
    }
    // A journal that is not whole was never renamed into place, so the archive was not
    // touched; one of another file is of no use: it simply goes.
    ::unlink(journalPath.c_str());
    SyncFolderOf(journalPath);
}

// Deflates the file at Path onto the archive from At; its CRC, sizes and method.
struct TWritten {
    uint32_t Crc = 0;
    int64_t CompressedSize = 0, Size = 0;
    int Method = 8;
};

bool WriteMemberData(int out, int64_t at, const std::string& archive, const std::string& path, bool first,
                     TLocationOwner* owner, TWritten& w) {
    TFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Fd < 0) Fail("Cannot read " + path, errno);
    struct stat st {};
    ::fstat(in.Fd, &st);
    z_stream z{};
    // Window bits of -15 give raw deflate without a zlib header or trailer, which is what zip
    // method 8 stores.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EFileError("Cannot compress " + path + ": out of memory.", ENOMEM);
    // Ends the deflate stream on every exit, including cancellation and exceptions.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { deflateEnd(&Z); }
    } end{z};
    std::vector<uint8_t> inBuf(BlockSize), outBuf(BlockSize + 1024);
    uLong crc = crc32(0, Z_NULL, 0);
    int64_t read = 0;
    bool half = false;
    for (bool done = false; !done;) {
        // The owner's cancel flag is checked before each block; false makes the caller roll back.
        if (owner && !owner->Continue()) return false;
        ssize_t n;
        do n = ::read(in.Fd, inBuf.data(), inBuf.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) Fail("Cannot read " + path, errno);
        crc = crc32(crc, inBuf.data(), uInt(n));
        read += n;
        z.next_in = inBuf.data();
        z.avail_in = uInt(n);
        // A read of 0 bytes means end of file, the only point where Z_FINISH is passed.
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Keeps deflating while a call fills the whole output buffer, since more output may be
        // pending for the same input.
        do {
            z.next_out = outBuf.data();
            z.avail_out = uInt(outBuf.size());
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw EFileError("Cannot compress " + path + ".", EIO);
            const size_t produced = outBuf.size() - z.avail_out;
            PWriteAll(out, outBuf.data(), produced, at + w.CompressedSize, archive);
            w.CompressedSize += int64_t(produced);
            if (rc == Z_STREAM_END) done = true;
        } while (z.avail_out == 0);
        // Step 2 fires once, and only for the first item, when half its size has been read; an
        // empty file fires it on the first pass.
        if (first && !half && read * 2 >= st.st_size) {
            half = true;
            Step(2);
        }
        // Past 4 GiB the 32-bit fields would overflow, and there is no Zip64 support, so this ends
        // like a cancel.
        if (at + w.CompressedSize >= Limit32 || read >= Limit32) return false;
    }
    w.Crc = uint32_t(crc);
    w.Size = read;
    return true;
}

}  // namespace

// The journal is a hidden file in the archive's folder: "/d/a.zip" gives "/d/.a.zip.journal". With
// no "/", rfind's npos + 1 wraps to 0, giving ".a.zip.journal".
std::string ZipAppendJournal(const std::string& archive) {
    const size_t slash = archive.rfind('/');
    return archive.substr(0, slash + 1) + "." + archive.substr(slash + 1) + ".journal";
}

bool RecoverZipAppend(const std::string& archive) {
    const std::string journal = ZipAppendJournal(archive);
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) return false;
    TFd fd(::open(archive.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Fd < 0) {
        if (errno == ENOENT) ::unlink(journal.c_str());  // no archive to put back
        return false;
    }
    // The lock waits for any running writer; writers hold it for their whole update.
    if (::flock(fd.Fd, LOCK_EX) != 0) return false;
    // A writer that finished while this call waited removed the journal, and its archive must stay
    // as written.
    if (::lstat(journal.c_str(), &st) != 0) return false;  // the writer finished meanwhile
    RollBack(fd.Fd, archive, journal);
    return true;
}

bool ZipAppendMembers(const std::string& archive, const std::vector<TZipAppendItem>& items, TLocationOwner* owner) {
    if (items.empty()) return true;
    return ZipUpdateMembers(archive, items, {}, owner);
}

bool ZipRemoveMembers(const std::string& archive, const std::vector<std::string>& members) {
    if (members.empty()) return true;
    return ZipUpdateMembers(archive, {}, members, nullptr);
}

bool ZipUpdateMembers(const std::string& archive, const std::vector<TZipAppendItem>& items,
                      const std::vector<std::string>& removed, TLocationOwner* owner) {
    // A journal left by an interrupted update is rolled back first, so the tail read below is a
    // complete one.
    RecoverZipAppend(archive);
    // O_NOFOLLOW refuses a symbolic link at the archive's name; the regular-file check follows.
    TFd fd(::open(archive.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Fd < 0) return false;
    if (::flock(fd.Fd, LOCK_EX) != 0) return false;
    struct stat st {};
    if (::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    TTail tail;
    std::vector<TCentralEntry> entries;
    if (!ReadTail(fd.Fd, st.st_size, tail) || !ParseCentral(tail, entries)) return false;
    tail.Device = uint64_t(st.st_dev);
    tail.Inode = uint64_t(st.st_ino);
    {
        // Two items of one name would be two entries of it.
        std::unordered_set<std::string> names;
        for (const TZipAppendItem& item : items)
            if (!names.insert(item.Member).second) return false;
    }
    // The members must fill the archive up to the directory: no prefix, no gaps.
    int64_t live = 0, first = tail.CentralOffset;
    // Live is the sum of member spans. With the first member at offset 0 there is no prefix, and
    // any gaps between members show up as dead space below.
    for (const TCentralEntry& e : entries) live += e.Span, first = std::min(first, e.Offset);
    if (first != 0 && !entries.empty()) return false;
    if (entries.empty() && tail.CentralOffset != 0) return false;
    std::unordered_set<std::string> replaced(removed.begin(), removed.end());
    for (const TZipAppendItem& item : items) replaced.insert(item.Member);
    // Dead space is any gap plus the spans of members being dropped or replaced, whose data stays
    // in the file unreferenced.
    int64_t dead = tail.CentralOffset - live, incoming = 0;
    for (const TCentralEntry& e : entries)
        if (replaced.count(e.Name)) dead += e.Span;
    for (const TZipAppendItem& item : items) {
        struct stat s {};
        if (::stat(item.SourcePath.c_str(), &s) != 0) Fail("Cannot read " + item.SourcePath, errno);
        incoming += s.st_size;
    }
    // Refuses when more than 1 MiB would be wasted and that is over a quarter of the data. For
    // example, 10 MiB existing plus 2 MiB incoming is refused at 4 MiB dead (16 > 12) but accepted
    // at 2 MiB (8 < 12).
    if (dead > (1 << 20) && dead * 4 > tail.CentralOffset + incoming) return false;
    // Allows 1% deflate growth on incoming data plus 1 MiB of headers before reaching the 4 GiB
    // limit, and keeps the count below the 0xFFFF sentinel.
    if (tail.Entries + items.size() >= 0xFFFF || tail.CentralOffset + incoming + incoming / 100 + (1 << 20) >= Limit32)
        return false;

    // The journal first: from here on the archive can always be put back.
    const std::string journal = ZipAppendJournal(archive);
    // Written atomically, so the journal name appears only with its complete content.
    WriteFileAtomic(journal, JournalBytes(tail));
    if (!SyncFolderOf(journal)) {
        // The journal may not survive a crash: nothing is overwritten without it.
        ::unlink(journal.c_str());
        return false;
    }
    Step(1);
    try {
        std::string central;
        uint32_t count = 0;
        // Kept entries are copied unchanged, including their offsets, since their data does not
        // move.
        for (const TCentralEntry& e : entries) {
            if (replaced.count(e.Name)) continue;
            central.append(tail.Bytes, e.At, e.Length);
            ++count;
        }
        int64_t at = tail.CentralOffset;
        bool firstItem = true;
        for (const TZipAppendItem& item : items) {
            uint32_t time = 0, date = 0;
            DosTime(item.MTime, time, date);
            std::string local;
            Put(local, LocalSig, 4);
            Put(local, 20, 2);
            Put(local, 0x0800, 2);  // UTF-8 name
            Put(local, 8, 2);
            Put(local, time, 2);
            Put(local, date, 2);
            Put(local, 0, 12);  // CRC and sizes, set once the data is written
            Put(local, item.Member.size(), 2);
            Put(local, 0, 2);
            local += item.Member;
            TWritten w;
            // Data goes after the space for the local header; the header follows once CRC and
            // sizes are known, so no data descriptor is needed.
            if (!WriteMemberData(fd.Fd, at + int64_t(local.size()), archive, item.SourcePath, firstItem, owner, w)) {
                RollBack(fd.Fd, archive, journal);
                return false;
            }
            firstItem = false;
            Patch(local, 14, w.Crc, 4);
            Patch(local, 18, uint64_t(w.CompressedSize), 4);
            Patch(local, 22, uint64_t(w.Size), 4);
            PWriteAll(fd.Fd, local.data(), local.size(), at, archive);
            Put(central, CentralSig, 4);
            Put(central, 3 << 8 | 20, 2);  // made on Unix, version 2.0
            Put(central, 20, 2);
            Put(central, 0x0800, 2);
            Put(central, 8, 2);
            Put(central, time, 2);
            Put(central, date, 2);
            Put(central, w.Crc, 4);
            Put(central, uint64_t(w.CompressedSize), 4);
            Put(central, uint64_t(w.Size), 4);
            Put(central, item.Member.size(), 2);
            Put(central, 0, 2);  // extra
            Put(central, 0, 2);  // comment
            Put(central, 0, 2);  // disk
            Put(central, 0, 2);  // internal attributes
            // External attributes hold the Unix mode in the high 16 bits and the DOS attribute
            // byte in the low 8.
            Put(central, uint64_t(item.UnixMode) << 16 | (item.DosAttributes & 0xFF), 4);
            Put(central, uint64_t(at), 4);
            central += item.Member;
            ++count;
            at += int64_t(local.size()) + w.CompressedSize;
        }
        Step(3);
        std::string end;
        Put(end, EndSig, 4);
        Put(end, 0, 4);
        Put(end, count, 2);
        Put(end, count, 2);
        Put(end, central.size(), 4);
        Put(end, uint64_t(at), 4);
        Put(end, tail.Comment.size(), 2);
        end += tail.Comment;
        // The directory is written before the end record. Until the end record lands, the file has
        // no valid end and the journal still describes the old one.
        PWriteAll(fd.Fd, central.data(), central.size(), at, archive);
        Step(4);
        PWriteAll(fd.Fd, end.data(), end.size(), at + int64_t(central.size()), archive);
        // The new archive can be shorter than the old one, for example after removals only, so the
        // file is cut to its new length.
        const int64_t newSize = at + int64_t(central.size() + end.size());
        if (::ftruncate(fd.Fd, newSize) != 0 || ::fdatasync(fd.Fd) != 0) Fail("Cannot write " + archive, errno);
        Step(5);
    } catch (...) {
        RollBack(fd.Fd, archive, journal);
        throw;
    }
    ::unlink(journal.c_str());
    SyncFolderOf(journal);
    return true;
}
