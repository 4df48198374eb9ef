#include "app/LatestDownload.h"

#include "locations/QNZipMaster.h"
#include "locations/LocationOwner.h"

#include <zip.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TVersionReply ParseVersionReply(const std::string& reply) {
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string fields[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t sep = text.find(":::", start);
        fields[i] = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (sep == std::string::npos) break;
        start = sep + 3;
    }
    return {fields[0], fields[1], fields[2]};
}

bool IsNewerVersion(const std::string& latest, const std::string& current) { return latest > current; }

std::string CheckUpdateArchive(const std::string& archive) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string why = "it is no zip archive (" + std::string(zip_error_strerror(&e)) + ")";
        zip_error_fini(&e);
        return why;
    }
    std::string why;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n <= 0) why = "the archive is empty";
    for (zip_int64_t i = 0; i < n && why.empty(); ++i) {
        const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name || TQNZipMaster::IsUnsafeMemberName(name)) {
            why = "the member \"" + std::string(name ? name : "?") + "\" would be written outside the update folder";
            break;
        }
        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &os, &attributes) == 0 && os == ZIP_OPSYS_UNIX &&
            S_ISLNK(attributes >> 16))
            why = "the member \"" + std::string(name) + "\" is a symbolic link";
    }
    zip_discard(z);
    return why;
}

std::string ExtractUpdate(TLocationOwner& owner, const std::string& archive, const std::string& installDir) {
    std::error_code ec;
    fs::remove_all(installDir, ec);
    fs::create_directories(installDir, ec);
    if (ec) return "cannot make " + installDir + ": " + ec.message();
    try {
        TQNZipMaster zip(&owner);
        const TQNStringList written = zip.ExtractAll(archive, false, installDir);
        if (written.Empty()) return "nothing could be unpacked from " + archive;
    } catch (const std::exception& e) {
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
    return (in.gcount() == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

std::string InstallUpdate(const std::string& installDir, const std::string& appDir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(installDir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), installDir);
        const fs::path target = fs::path(appDir) / rel;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return "cannot make " + target.parent_path().string() + ": " + ec.message();
        const fs::path temp = target.string() + ".qnupdate";
        fs::remove(temp, ec);
        if (!fs::copy_file(it->path(), temp, fs::copy_options::overwrite_existing, ec))
            return "cannot write " + temp.string() + ": " + ec.message();
        ::chmod(temp.c_str(), LooksExecutable(temp) ? 0755 : 0644);
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        fs::rename(temp, target, ec);
        if (ec) {
            fs::remove(temp);
            return "cannot replace " + target.string() + ": " + ec.message();
        }
    }
    if (ec) return "cannot read " + installDir + ": " + ec.message();
    return {};
}
