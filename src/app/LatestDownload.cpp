/*
 * Implements the update steps that need no window: a version reply is split into its three fields,
 * and an archive is vetted by CheckUpdateArchive, unpacked by ExtractUpdate into an emptied
 * install folder, then copied by InstallUpdate into the program folder. Each step returns an error
 * text that is empty on success instead of throwing, so each result can be tested before the next
 * step runs. ExtractUpdate counts the archive's file members itself, which lets it tell a partial
 * unpack from a whole one. InstallUpdate stages every file under a .qnupdate name before it
 * renames any of them.
 */
#include "app/LatestDownload.h"

#include "locations/QNZipMaster.h"
#include "locations/LocationOwner.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TVersionReply ParseVersionReply(const std::string& reply) {
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Fields are cut at each ":::"; any field not reached stays empty. Example: "1.5:::u:::hi"
    // gives {"1.5","u","hi"}, and "1.5" alone gives {"1.5","",""}.
    std::string fields[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t sep = text.find(":::", start);
        // The third field also stops at a further ":::", so in "a:::b:::c:::d" the message is "c"
        // and "d" is dropped.
        fields[i] = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (sep == std::string::npos) break;
        start = sep + 3;
    }
    return {fields[0], fields[1], fields[2]};
}

// Plain std::string comparison: equal strings give false, and any non-empty latest counts as newer
// than an empty current.
bool IsNewerVersion(const std::string& latest, const std::string& current) { return latest > current; }

std::string CheckUpdateArchive(const std::string& archive) {
    int error = 0;
    // ZIP_CHECKCONS asks libzip for its stricter consistency checks on open, so a damaged archive
    // fails here and not later while unpacking.
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) {
        zip_error_t e;
        // libzip's error code becomes text through a zip_error_t, which must be finished
        // afterwards to release it.
        zip_error_init_with_code(&e, error);
        std::string why = "it is no zip archive (" + std::string(zip_error_strerror(&e)) + ")";
        zip_error_fini(&e);
        return why;
    }
    std::string why;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // zip_get_num_entries gives -1 on error, so an unreadable directory is reported the same way
    // as an empty archive.
    if (n <= 0) why = "the archive is empty";
    for (zip_int64_t i = 0; i < n && why.empty(); ++i) {
        // ZIP_FL_ENC_RAW returns the name bytes as stored, with no encoding conversion, so the
        // name test sees the raw name; a null name is refused as well.
        const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name || TQNZipMaster::IsUnsafeMemberName(name)) {
            why = "the member \"" + std::string(name ? name : "?") + "\" would be written outside the update folder";
            break;
        }
        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        // For members made on Unix, the upper 16 bits of the external attributes hold the file
        // mode, so S_ISLNK picks out symbolic links; members from other systems are not tested for
        // links.
        if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &os, &attributes) == 0 && os == ZIP_OPSYS_UNIX &&
            S_ISLNK(attributes >> 16))
            why = "the member \"" + std::string(name) + "\" is a symbolic link";
    }
    // The archive was opened read-only, so zip_discard closes it without writing anything.
    zip_discard(z);
    return why;
}

std::string ExtractUpdate(TLocationOwner& owner, const std::string& archive, const std::string& installDir) {
    std::string folder = installDir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    // Trailing slashes were trimmed (a lone "/" is kept) so this test sees the folder entry
    // itself; a linked folder is refused before anything is removed.
    if (fs::is_symlink(folder, ec)) return folder + " is a symbolic link: the update is not unpacked through it";
    // remove_all on a folder that does not exist sets no error, so a first install goes straight
    // on to create_directories.
    fs::remove_all(folder, ec);
    if (ec) return "cannot empty " + folder + ": " + ec.message();
    fs::create_directories(folder, ec);
    if (ec) return "cannot make " + folder + ": " + ec.message();
    // Every file member must arrive: an update unpacked in part is no update.
    int files = 0;
    {
        int error = 0;
        // The archive is opened a second time only to count its members; the count is compared
        // with what the zip component reports as written.
        zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        if (!z) return "cannot open " + archive;
        const zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            // Names ending in '/' are folder entries and empty names are skipped. Example: members
            // "a/", "a/b.txt" and "c" give files = 2.
            if (name && *name && name[std::strlen(name) - 1] != '/') ++files;
        }
        zip_discard(z);
    }
    try {
        TQNZipMaster zip(&owner);
        const TQNStringList written = zip.ExtractAll(archive, false, folder + "/");
        // Example: with 5 file members and 4 names written, the result is "1 of the archive's 5
        // files could not be unpacked".
        if (written.Count() != files)
            return std::to_string(files - written.Count()) + " of the archive's " + std::to_string(files) +
                   " files could not be unpacked";
    } catch (const std::exception& e) {
        // Exceptions from the zip component become the returned text, so callers only ever test
        // for an empty string.
        return std::string("unpacking failed: ") + e.what();
    }
    return {};
}

namespace {

// A program or a script: it starts with an ELF header or "#!".
bool LooksExecutable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // A file shorter than the header has a gcount below 4 (or below 2 for "#!"), so it counts as
    // not executable.
    return (in.gcount() == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

std::string InstallUpdate(const std::string& installDir, const std::string& appDir) {
    // Every new file is written whole beside its target first; only when all of them are
    // there are they renamed into place. A failure before that leaves the program as it was.
    struct TPlaced {
        fs::path Temp, Target;
    };
    // placed lists every temporary file created so far, each with its target. undo removes only
    // those temporary files and never touches a target.
    std::vector<TPlaced> placed;
    auto undo = [&placed] {
        std::error_code ignore;
        for (const TPlaced& p : placed) fs::remove(p.Temp, ignore);
    };
    std::error_code ec;
    // Normalised so that the folder == app test in the walk below matches even when appDir ends in
    // a slash or contains "." parts.
    const fs::path app = fs::path(appDir).lexically_normal();
    for (auto it = fs::recursive_directory_iterator(installDir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // Links and other non-regular entries in installDir are skipped, so only regular files are
        // installed; folders come into being only as parents of files.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), installDir);
        const fs::path target = app / rel;
        // No folder on the way may be a link: a write goes where the path says or nowhere.
        for (fs::path folder = app; ; ) {
            // app itself is exempt from the link test; only folders below it are refused.
            if (fs::is_symlink(folder, ec) && folder != app) {
                undo();
                return folder.string() + " is a symbolic link: the update is not installed through it";
            }
            if (folder == target.parent_path()) break;
            // The first component of the target's folder relative to the current one, that is, the
            // next folder down.
            const fs::path next = folder / *std::next(target.parent_path().lexically_relative(folder).begin(), 0);
            if (!fs::exists(next, ec)) {
                fs::create_directory(next, ec);
                if (ec) {
                    undo();
                    return "cannot make " + next.string() + ": " + ec.message();
                }
            }
            folder = next;
        }
        // The temporary file sits beside its target, so the final rename stays within one folder.
        const fs::path temp = target.string() + ".qnupdate";
        ::unlink(temp.c_str());  // left by an install that was killed (a link is removed, not followed)
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               LooksExecutable(it->path()) ? 0755 : 0644);
        // O_EXCL and O_NOFOLLOW make open fail rather than reuse an existing file or follow a link
        // at the temporary name. The mode comes from the new file's contents, either 0755 or 0644,
        // and is still reduced by the umask.
        if (out < 0) {
            const int err = errno;
            undo();
            return "cannot write " + temp.string() + ": " + std::strerror(err);
        }
        // Recorded as soon as it exists, so any later failure, including one for another file,
        // removes it again.
        placed.push_back({temp, target});
        std::ifstream in(it->path(), std::ios::binary);
        char buf[1 << 16];
        bool ok = static_cast<bool>(in);
        // Reads 64 KiB at a time. A short final read still has a gcount above 0, so its bytes are
        // written before the loop ends; a short write stops the copy.
        while (ok && in.read(buf, sizeof buf).gcount() > 0) {
            const auto n = static_cast<size_t>(in.gcount());
            ok = ::write(out, buf, n) == static_cast<ssize_t>(n);
        }
        // fsync puts each file's data on disk before any rename can put it in place.
        ok = ok && !in.bad() && ::fsync(out) == 0;
        // errno is saved before close can overwrite it.
        const int err = errno;
        ::close(out);
        if (!ok) {
            undo();
            return "cannot write " + temp.string() + ": " + std::strerror(err);
        }
    }
    if (ec) {
        undo();
        return "cannot read " + installDir + ": " + ec.message();
    }
    // Renames start only after every file has been written and synced.
    for (const TPlaced& p : placed) {
        fs::rename(p.Temp, p.Target, ec);
        if (ec) {
            undo();
            return "cannot replace " + p.Target.string() + ": " + ec.message();
        }
    }
    return {};
}
