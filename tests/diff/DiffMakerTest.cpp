// Binary difference files: the format byte for byte, round trips of shifted and edited
// files, hostile difference files under the sanitizers, and "quennick delta" end to end.
#include "diff/DiffMaker.h"

#include "QuennickRun.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Encode(const std::string& target, const std::string& reference, int level = 25) {
    TMemoryStream t(target), r(reference), out;
    EncodeDelta(t, r, out, level);
    return out.Data();
}

std::string Decode(const std::string& diff, const std::string& reference) {
    TMemoryStream d(diff), r(reference), out;
    DecodeDelta(d, r, out);
    return out.Data();
}

// The format's own encoder, written plainly from its description: block i of the target
// against block i of the reference, the matcher as described. Where nothing shifted the
// encoder must give exactly this.
std::string PlainEncode(const std::string& target, const std::string& reference, int level) {
    std::string out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    };
    auto crc = [](const std::string& s) {
        return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                                           static_cast<uInt>(s.size())));
    };
    const size_t block = DiffBlockSize;
    for (size_t i = 0;; i += block) {
        const std::string t = i < target.size() ? target.substr(i, block) : std::string();
        const std::string r = i < reference.size() ? reference.substr(i, block) : std::string();
        put(static_cast<uint32_t>(r.size()), 4);
        if (t.size() < 4 || r.size() < 4 || r.size() < t.size() / 4) {
            out += '\0';
            put(static_cast<uint32_t>(t.size()), 4);
            if (t.empty()) return out;
            put(crc(t), 4);
            out += t;
            continue;
        }
        out += '\1';
        put(crc(t), 4);
        put(crc(r), 4);
        auto h = [](const std::string& b, size_t p) {
            return (uint32_t(uint8_t(b[p - 1])) << 9) ^ (uint32_t(uint8_t(b[p])) << 5) ^ uint32_t(uint8_t(b[p + 1]));
        };
        std::vector<int32_t> head(131072, 0), chain(r.size() + 1, 0);
        int64_t last = -1;
        for (size_t p = 1; p + 4 <= r.size(); ++p)
            if (h(r, p) != last) {
                chain[p] = head[h(r, p)];
                head[h(r, p)] = int32_t(p);
                last = h(r, p);
            }
        std::string literals, commands;
        auto command = [&commands](uint32_t len, uint32_t ref, uint32_t pos) {
            for (uint32_t v : {len & 0xFFFF, 0u}) commands += {char(v), char(v >> 8)};
            for (uint32_t v : {ref, pos}) commands += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        };
        for (size_t pos = 1; pos <= t.size();) {
            size_t best = 0, bestC = 0;
            if (pos + 3 <= t.size()) {
                int32_t c = head[h(t, pos)];
                for (int k = 0; c != 0 && k < level; ++k, c = chain[size_t(c)]) {
                    const size_t n = std::min(t.size() - pos, r.size() - size_t(c));
                    size_t m = 0;
                    while (m < n && t[pos - 1 + m] == r[size_t(c) - 1 + m]) ++m;
                    if (m == n && n > 0) m = n - 1;
                    m = std::min<size_t>(m, 65535);
                    if (m > best) best = m, bestC = size_t(c);
                }
            }
            if (best >= 20) {
                command(uint32_t(best), uint32_t(bestC), uint32_t(pos));
                pos += best;
            } else {
                literals += t[pos - 1];
                ++pos;
            }
        }
        command(0, 0, uint32_t(t.size() + 1));
        put(static_cast<uint32_t>(literals.size()), 4);
        put(static_cast<uint32_t>(commands.size()), 4);
        out += literals;
        out += commands;
    }
}

TEST(DiffMaker, TheFormatByteForByte) {
    // An empty file: the end block alone, beside the reference block it would read.
    EXPECT_EQ(Encode("", ""), std::string("\0\0\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(Encode("", "reference").size(), 9u);
    EXPECT_EQ(Decode(Encode("", "reference"), "reference"), "");
    // Under four bytes, or a reference under a quarter of the block: stored whole.
    const std::string abc = Encode("abc", "xyz");
    EXPECT_EQ(abc.size(), 4u + 1 + 4 + 4 + 3 + 9);
    EXPECT_EQ(abc.substr(0, 5), std::string("\3\0\0\0\0", 5));
    EXPECT_EQ(abc.substr(13, 3), "abc");
    EXPECT_EQ(Encode(Random(1000, 1), "short")[4], '\0');

    // Where nothing shifted, the block layout is the format's own, byte for byte.
    const std::string base = Random(2 * DiffBlockSize + 12345, 2);
    std::string edited = base;
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) edited[rng() % edited.size()] ^= 0x5A;
    const std::string grown = base + Random(DiffBlockSize / 3, 4);
    const std::string repeated = std::string(300000, 'x') + base.substr(0, 500000) + std::string(300000, 'y');
    struct TCase {
        const char* Name;
        const std::string& Target;
        const std::string& Reference;
    } cases[] = {
        {"the same", base, base},   {"scattered edits", edited, base}, {"appended", grown, base},
        {"cut at the end", base, grown}, {"runs of one byte", repeated, repeated},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string diff = Encode(c.Target, c.Reference, 25);
        EXPECT_EQ(diff, PlainEncode(c.Target, c.Reference, 25));
        EXPECT_EQ(Decode(diff, c.Reference), c.Target);
    }
}

TEST(DiffMaker, ShiftedFilesStaySmallAndRebuildExactly) {
    const std::string base = Random(4 * DiffBlockSize + 777, 5);
    const std::string inserted = base.substr(0, 1000) + Random(100, 6) + base.substr(1000);
    const std::string deleted = base.substr(0, 1500000) + base.substr(1500000 + 1100000);
    const std::string moved = base.substr(2 * DiffBlockSize) + base.substr(0, 2 * DiffBlockSize);
    const std::string bigInsert = Random(2500000, 9);
    const std::string grown = base.substr(0, 1200000) + bigInsert + base.substr(1200000);
    struct TCase {
        const char* Name;
        const std::string& Target;
        size_t AtMost;
    } cases[] = {
        {"100 bytes inserted near the start", inserted, inserted.size() / 100},
        {"1.1 MB deleted in the middle", deleted, deleted.size() / 4},
        {"halves swapped", moved, moved.size() + moved.size() / 50},
        {"2.5 MB inserted in one piece", grown, bigInsert.size() + base.size() / 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string diff = Encode(c.Target, base);
        EXPECT_LE(diff.size(), c.AtMost);
        EXPECT_EQ(Decode(diff, base), c.Target);
    }
    // Unrelated files still rebuild, at about their own size.
    const std::string other = Random(3 * DiffBlockSize, 7);
    const std::string diff = Encode(other, base);
    EXPECT_LE(diff.size(), other.size() + other.size() / 100);
    EXPECT_EQ(Decode(diff, base), other);
    EXPECT_LT(DeltaDifference(base, base, 10), 0.01);
    EXPECT_GT(DeltaDifference(other, base, 10), 0.9);
}

// Damaged and hostile difference files end in an error, never outside a buffer (the
// sanitizers watch), and the file made from one is never left behind.
TEST(DiffMaker, HostileDifferenceFilesAreRefused) {
    const std::string reference = Random(300000, 8);
    std::string target = reference;
    for (size_t i = 0; i < target.size(); i += 9000) target[i] ^= 1;
    const std::string good = Encode(target, reference);
    ASSERT_EQ(Decode(good, reference), target);
    EXPECT_THROW(Decode(good, Random(300000, 9)), EDiffError);
    EXPECT_THROW(Decode(good.substr(0, good.size() / 2), reference), EDiffError);

    std::mt19937 rng(10);
    for (int run = 0; run < 300; ++run) {
        std::string bad = good;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Mostly the fields of the first blocks, where lengths and positions live.
            const size_t at = rng() % 2 ? rng() % std::min<size_t>(bad.size(), 64) : rng() % bad.size();
            bad[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
        }
        if (rng() % 8 == 0) bad.resize(rng() % bad.size());
        try {
            const std::string out = Decode(bad, reference);
            EXPECT_EQ(out, target) << "a damaged file rebuilt something else";
        } catch (const EDiffError&) {
        }
    }

    qntest::TTempDir dir("qndelta");
    qntest::WriteFile(dir / "ref", reference);
    qntest::WriteFile(dir / "bad.diff", good.substr(0, good.size() - 20));
    TDiffMaker maker;
    maker.UseFile = dir / "ref";
    maker.InFile = dir / "bad.diff";
    maker.OutFile = dir / "out";
    EXPECT_THROW(maker.ApplyDiff(), EDiffError);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.diff", "ref"}));
}

using difftest::TRun;

TRun Delta(const qntest::TTempDir& dir, std::vector<std::string> args) {
    return difftest::Quennick(dir, "delta", std::move(args));
}

TEST(DiffMaker, QuennickDeltaMakesAppliesAndCompares) {
    qntest::TTempDir dir("qndeltacli");
    const std::string a = Random(500000, 11);
    std::string b = a.substr(0, 200000) + "a few new bytes" + a.substr(200000);
    qntest::WriteFile(dir / "a", a);
    qntest::WriteFile(dir / "b", b);
    qntest::WriteFile(dir / "other", Random(500000, 12));
    TRun r = Delta(dir, {"make", "--level", "100", dir / "a", dir / "b", dir / "b.diff"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_LT(std::filesystem::file_size(dir / "b.diff"), 2000u);
    r = Delta(dir, {"apply", dir / "a", dir / "b.diff", dir / "b2"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(qntest::ReadFile(dir / "b2"), b);
    r = Delta(dir, {"ratio", dir / "a", dir / "b"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_LT(std::stod(r.Out), 0.01) << r.Out;

    struct TCase {
        std::vector<std::string> Args;
        int Code;
        const char* Says;
    } cases[] = {
        {{"apply", dir / "other", dir / "b.diff", dir / "b3"}, 1, "CRC Error"},
        {{"apply", dir / "a", dir / "missing.diff", dir / "b3"}, 2, "No such file or directory"},
        {{"make", "--level", "5", dir / "a", dir / "b", dir / "x.diff"}, 2, "bad level '5'"},
        {{"make", dir / "a", dir / "b"}, 2, "make needs REFERENCE, FILE and OUT.diff"},
        {{"merge", dir / "a"}, 2, "unknown command 'merge'"},
        {{"--help"}, 0, "Usage: quennick delta make"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        r = Delta(dir, c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        EXPECT_NE((r.Err + r.Out).find(c.Says), std::string::npos) << r.Err << r.Out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.diff"));
}

}  // namespace

#include "diff/DiffMgr.h"
#include "locations/LocationOwner.h"

namespace {

// Difference files of files on the disk: nothing is deleted or replaced unless what takes
// its place gives it back byte for byte.
TEST(DiffMgr, NothingGoesUnlessItCanBeRebuilt) {
    qntest::TTempDir dir("qndiffmgr");
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    const std::string master = dir / "r Backup (2).txt", file = dir / "r Backup (1).txt";
    const std::string v2 = Random(200000, 20), v1 = v2.substr(0, 50000) + "an older line\n" + v2.substr(50000);
    qntest::WriteFile(master, v2);
    qntest::WriteFile(file, v1);
    {
        SCOPED_TRACE("a file kept as its difference, then rebuilt over a stale copy");
        EXPECT_EQ(mgr.DiffFile(master, file), file + ".diff");
        EXPECT_FALSE(std::filesystem::exists(file));
        qntest::WriteFile(file, "a stale copy");
        EXPECT_EQ(mgr.UndiffFile(file + ".diff", master), file);
        EXPECT_EQ(qntest::ReadFile(file), v1);
    }
    {
        SCOPED_TRACE("an existing .diff that is another file's: both are kept");
        qntest::WriteFile(file, "not what the .diff holds");
        EXPECT_EQ(mgr.DiffFile(master, file), "");
        EXPECT_EQ(qntest::ReadFile(file), "not what the .diff holds");
        EXPECT_TRUE(owner.Logged("Safeguard: Cannot overwrite a diff file: " + file + ".diff"));
        // The same content: the file may go.
        qntest::WriteFile(file, v1);
        EXPECT_EQ(mgr.DiffFile(master, file), file + ".diff");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        SCOPED_TRACE("a rebuild against the wrong master leaves the old file as it was");
        qntest::WriteFile(file, "the user's file");
        qntest::WriteFile(dir / "wrong.txt", Random(200000, 21));
        EXPECT_EQ(mgr.UndiffFile(file + ".diff", dir / "wrong.txt"), "");
        EXPECT_EQ(qntest::ReadFile(file), "the user's file");
        EXPECT_TRUE(owner.Logged("Undifference failed... The .diff file:" + file + ".diff"));
    }
    {
        SCOPED_TRACE("a backup put back keeps the live file's content as a backup first");
        const std::string live = dir / "r.txt";
        qntest::WriteFile(live, "the live file, changed since");
        EXPECT_FALSE(mgr.RestoreBackupAsMaster(file + ".diff", false));
        EXPECT_TRUE(mgr.RestoreBackupAsMaster(master, false));
        EXPECT_EQ(qntest::ReadFile(live), v2);
        EXPECT_EQ(qntest::ReadFile(dir / "r Backup (3).txt"), "the live file, changed since");
        // Its content is in a backup already: no new one.
        EXPECT_TRUE(mgr.RestoreBackupAsMaster(master, false));
        EXPECT_FALSE(std::filesystem::exists(dir / "r Backup (4).txt"));
    }
}

}  // namespace

namespace {

// A history of five backups: four become difference files and all rebuild; a version that
// cannot be rebuilt stops every older one.
TEST(DiffMgr, HistoriesAreDifferencedAndRebuiltNewestFirst) {
    qntest::TTempDir dir("qndiffhist");
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    const std::string live = dir / "log.txt";
    std::vector<std::string> versions{Random(150000, 30)};
    for (int v = 1; v < 6; ++v) {
        std::string next = versions.back();
        next.insert(next.size() * size_t(v) / 7, "version " + std::to_string(v) + " was here\n");
        versions.push_back(next);
    }
    for (int n = 1; n <= 5; ++n) qntest::WriteFile(dir / ("log Backup (" + std::to_string(n) + ").txt"), versions[n - 1]);
    qntest::WriteFile(live, versions[5]);
    auto version = [&](int n, bool diff) {
        return dir / ("log Backup (" + std::to_string(n) + ").txt" + (diff ? ".diff" : ""));
    };

    EXPECT_EQ(mgr.DiffHistory(live), 4);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_FALSE(std::filesystem::exists(version(n, false))) << n;
        EXPECT_TRUE(std::filesystem::exists(version(n, true))) << n;
    }
    EXPECT_EQ(qntest::ReadFile(version(5, false)), versions[4]);

    EXPECT_EQ(mgr.UndiffHistory(live), 4);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(qntest::ReadFile(version(n, false)), versions[n - 1]) << n;

    // Version 3's difference file damaged: 4 is rebuilt, 3 fails, 2 and 1 are skipped.
    for (int n = 1; n <= 4; ++n) std::filesystem::remove(version(n, false));
    std::string broken = qntest::ReadFile(version(3, true));
    broken[broken.size() / 2] ^= 0x55;
    qntest::WriteFile(version(3, true), broken);
    EXPECT_EQ(mgr.UndiffHistory(live), 1);
    EXPECT_EQ(qntest::ReadFile(version(4, false)), versions[3]);
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(std::filesystem::exists(version(n, false))) << n;
    EXPECT_TRUE(owner.Logged("follows a version that could not be rebuilt"));
}

}  // namespace

#include "locations/QNZipMaster.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Runs a shell command in Folder; the exit status.
int Sh(const std::string& folder, const std::string& command) {
    const std::string cmd = "cd '" + folder + "' && { " + command + "; } >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Whether the file at Path holds exactly Expected (without printing either).
bool Holds(const std::string& path, const std::string& expected) {
    return std::filesystem::exists(path) && qntest::ReadFile(path) == expected;
}

// Five versions of a file, each a few lines more than the one before.
std::vector<std::string> Versions(uint32_t seed) {
    std::vector<std::string> versions{Random(120000, seed)};
    for (int v = 1; v < 6; ++v) {
        std::string next = versions.back();
        next.insert(next.size() * size_t(v) / 7, "version " + std::to_string(v) + " was here\n");
        versions.push_back(next);
    }
    return versions;
}

std::string Name(const std::string& base, int n, bool diff = false) {
    return base + " Backup (" + std::to_string(n) + ").txt" + (diff ? ".diff" : "");
}

// A history split between the backup archive (versions 1 and 2, put there by the zip
// program) and the folder (3 to 5): the list operations chain across both, the archive
// keeps .diff members only once they read back, and every version is rebuilt exactly.
TEST(DiffMgr, HistoriesInBackupArchivesAndFoldersChainAcrossBoth) {
    qntest::TTempDir dir("qndiffzip");
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    const std::vector<std::string> v = Versions(40);
    for (int n = 1; n <= 5; ++n) qntest::WriteFile(dir / Name("log", n), v[n - 1]);
    qntest::WriteFile(dir / "log.txt", v[5]);
    const std::string archive = dir / "log Backup (x).txt.zip";
    ASSERT_EQ(Sh(dir.Path(), "zip -q -m 'log Backup (x).txt.zip' 'log Backup (1).txt' 'log Backup (2).txt'"), 0);
    auto member = [&](int n, bool diff) { return "zip://" + archive + "/" + Name("log", n, diff); };

    // Versions 1..4 become difference files, wherever they are; 5 stays whole.
    EXPECT_EQ(mgr.DiffRelatives({dir / "log.txt"}), 4);

    TQNZipMaster& zip = owner.ZipMaster();
    for (int n : {1, 2}) {
        EXPECT_TRUE(zip.MemberExists(archive, Name("log", n, true))) << n;
        EXPECT_FALSE(zip.MemberExists(archive, Name("log", n))) << n;
    }
    for (int n : {3, 4}) EXPECT_FALSE(std::filesystem::exists(dir / Name("log", n))) << n;
    EXPECT_TRUE(Holds(dir / Name("log", 5), v[4]));
    EXPECT_TRUE(owner.Logged("Differenced " + member(2, false) + " to " + member(2, true)));
    // The archive is still one the zip program reads without complaint.
    EXPECT_EQ(Sh(dir.Path(), "unzip -tq 'log Backup (x).txt.zip'"), 0);

    // Undone newest first: the archive's versions come out into the folder.
    const std::vector<std::string> list{member(1, true), member(2, true), dir / Name("log", 3, true),
                                        dir / Name("log", 4, true), dir / Name("log", 5)};
    EXPECT_EQ(mgr.UndiffFiles(list), 4);

    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Holds(dir / Name("log", n), v[n - 1])) << n;

    // A folder copy of a version that the archive holds is left alone.
    EXPECT_EQ(mgr.DiffBackup(dir / Name("log", 2)), "");
    EXPECT_TRUE(owner.Logged("Cannot diff a file currently inside Backup Zip: " + dir / Name("log", 2)));

    // The oldest member alone, with its successor only a .diff in the archive: the
    // successor is rebuilt in the work folder first, and nothing of it is left there.
    for (int n = 1; n <= 4; ++n) std::filesystem::remove(dir / Name("log", n));
    ASSERT_EQ(Sh(dir.Path(), "zip -q -d 'log Backup (x).txt.zip' 'log Backup (1).txt.diff'"), 0);
    std::filesystem::create_directories(dir / "one");
    qntest::WriteFile(dir / ("one/" + Name("log", 1)), v[0]);
    ASSERT_EQ(Sh(dir / "one", "zip -q -m '../log Backup (x).txt.zip' 'log Backup (1).txt'"), 0);
    EXPECT_EQ(mgr.DiffBackup(member(1, false)), member(1, true));
    EXPECT_EQ(mgr.UndiffBackup(member(1, true), false), dir / Name("log", 1));
    EXPECT_TRUE(Holds(dir / Name("log", 1), v[0]));
}

// Lists of several histories: each is a group of its own (two files of one name in two
// folders never lend each other a version), a broken link stops only its own group's older
// versions, and the relatives order sorts by file, kind and version.
TEST(DiffMgr, ListsWorkGroupByGroup) {
    qntest::TTempDir dir("qndiffgroups");
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    std::vector<std::string> all;
    std::vector<std::vector<std::string>> versions;
    for (const std::string folder : {"a", "b"}) {
        versions.push_back(Versions(folder == "a" ? 50 : 51));
        std::filesystem::create_directories(dir / folder);
        for (int n = 1; n <= 5; ++n) {
            qntest::WriteFile(dir / (folder + "/" + Name("log", n)), versions.back()[n - 1]);
            all.push_back(dir / (folder + "/" + Name("log", n)));
        }
        qntest::WriteFile(dir / (folder + "/log.txt"), versions.back()[5]);
    }
    EXPECT_EQ(mgr.SortByRelatives({dir / ("b/" + Name("log", 2, true)), dir / ("a/" + Name("log", 3)),
                                   dir / ("b/" + Name("log", 10)), dir / ("a/" + Name("log", 2, true)),
                                   dir / ("b/" + Name("log", 9))}),
              (std::vector<std::string>{dir / ("a/" + Name("log", 3)), dir / ("a/" + Name("log", 2, true)),
                                        dir / ("b/" + Name("log", 9)), dir / ("b/" + Name("log", 10)),
                                        dir / ("b/" + Name("log", 2, true))}));

    // Version 5 of b is missing from the list but not from the disk: b's chain still
    // reaches it. Only what is listed is differenced.
    all.erase(std::find(all.begin(), all.end(), dir / ("b/" + Name("log", 4))));
    EXPECT_EQ(mgr.DiffFiles(all), 4 + 3);
    EXPECT_TRUE(std::filesystem::exists(dir / ("b/" + Name("log", 4))));

    // b's version 2 damaged: b's 1 is skipped, a rebuilds entirely.
    std::string broken = qntest::ReadFile(dir / ("b/" + Name("log", 2, true)));
    broken[6] ^= 0x21;  // the first block's target CRC
    qntest::WriteFile(dir / ("b/" + Name("log", 2, true)), broken);
    std::vector<std::string> diffs;
    for (const std::string folder : {"a", "b"})
        for (int n = 1; n <= 4; ++n)
            if (std::filesystem::exists(dir / (folder + "/" + Name("log", n, true)))) diffs.push_back(dir / (folder + "/" + Name("log", n, true)));
    EXPECT_EQ(mgr.UndiffFiles(diffs), 4 + 1);
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Holds(dir / ("a/" + Name("log", n)), versions[0][n - 1])) << n;
    EXPECT_TRUE(Holds(dir / ("b/" + Name("log", 3)), versions[1][2]));
    EXPECT_FALSE(std::filesystem::exists(dir / ("b/" + Name("log", 2))));
    EXPECT_FALSE(std::filesystem::exists(dir / ("b/" + Name("log", 1))));
    EXPECT_TRUE(owner.Logged(dir / ("b/" + Name("log", 1, true)) + " follows a version that could not be rebuilt"));
    EXPECT_TRUE(std::filesystem::is_empty(mgr.WorkFolder()));

    // A cancelled run stops before its next group.
    owner.Cancel();
    EXPECT_EQ(mgr.DiffFiles(all), 0);
    owner.Resume();
}

// A backup in an archive put back as the live file: the live content is kept first, and
// moving takes the member out of the archive.
TEST(DiffMgr, BackupsPutBackFromArchives) {
    qntest::TTempDir dir("qndiffrestore");
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    std::filesystem::create_directories(dir / "in");
    qntest::WriteFile(dir / ("in/" + Name("r", 1)), "version one\n");
    qntest::WriteFile(dir / "r.txt", "the live file\n");
    ASSERT_EQ(Sh(dir / "in", "zip -q -m '../r Backup (x).txt.zip' 'r Backup (1).txt'"), 0);
    const std::string archive = dir / "r Backup (x).txt.zip";
    EXPECT_TRUE(mgr.RestoreBackupAsMaster(std::vector<std::string>{" zip://" + archive + "/" + Name("r", 1) + " "}, true));
    EXPECT_EQ(qntest::ReadFile(dir / "r.txt"), "version one\n");
    EXPECT_EQ(qntest::ReadFile(dir / Name("r", 2)), "the live file\n");
    EXPECT_FALSE(owner.ZipMaster().MemberExists(archive, Name("r", 1)));
    EXPECT_EQ(mgr.DeleteFiles({dir / Name("r", 2)}, false), 1);
}

}  // namespace

#include <csignal>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A merge killed at every step: each version of both histories can still be rebuilt from
// the old files or from the new archive.
TEST(DiffMgr, AMergeKilledAtAnyStepLosesNoVersion) {
    const std::vector<std::string> contents{"x of day 1", "y of day 2", "x of day 3", "y of day 4"};
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        qntest::TTempDir dir("qnmergekill");
        qntest::WriteFile(dir / "x Backup (1).txt", contents[0]);
        qntest::WriteFile(dir / "x Backup (2).txt", contents[2]);
        qntest::WriteFile(dir / "x.txt", "x now");
        qntest::WriteFile(dir / "y Backup (1).txt", contents[1]);
        qntest::WriteFile(dir / "y Backup (2).txt", contents[3]);
        for (int k = 0; k < 4; ++k) {
            const std::string name = std::string(k % 2 ? "y" : "x") + " Backup (" + std::to_string(k / 2 + 1) + ").txt";
            const struct timespec t[2] = {{1760000000 + k * 86400, 0}, {1760000000 + k * 86400, 0}};
            ::utimensat(AT_FDCWD, (dir / name).c_str(), t, 0);
        }
        ASSERT_EQ(Sh(dir.Path(), "zip -q -m 'y Backup (x).txt.zip' 'y Backup (1).txt' 'y Backup (2).txt'"), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int stopAt, seen;
            stopAt = step;
            MergeStepHook = [](int s) {
                if (s >= 4) s = 4 + seen++;  // each deletion is a step of its own
                if (s == stopAt) ::kill(::getpid(), SIGKILL);
            };
            TSimpleLocationOwner owner;
            TDiffMgr mgr(owner);
            mgr.MergeHistories(dir / "x.txt", {dir / "y.txt"});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        TSimpleLocationOwner owner;
        TDiffMgr mgr(owner);
        std::set<std::string> reachable;
        for (const std::string file : {"x.txt", "y.txt"})
            for (const THistoryEntry& e : mgr.History(dir / file)) {
                if (e.Counter == 0) continue;
                const std::string to = dir / ("r-" + file + std::to_string(e.Counter) + (e.Diff ? "d" : ""));
                if (mgr.RestoreVersion(dir / file, e.Counter, to)) reachable.insert(qntest::ReadFile(to));
            }
        EXPECT_TRUE(WIFSIGNALED(status));  // every step is reached: two files and an archive go
        for (const std::string& c : contents) EXPECT_TRUE(reachable.count(c)) << c;
    }
}

}  // namespace

namespace {

void Dated(const std::string& path, const std::string& text, int64_t when) {
    qntest::WriteFile(path, text);
    const struct timespec t[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// Histories a merge must leave alone or keep whole: every content there was is still
// there afterwards.
TEST(DiffMgr, MergesKeepWhatTheyCannotAccountFor) {
    struct TCase {
        const char* Name;
        std::function<void(const qntest::TTempDir&)> Make;
        bool Changes;  // whether the merge goes ahead
    } cases[] = {
        {"an archive that cannot be read",
         [](const qntest::TTempDir& d) { qntest::WriteFile(d / "x Backup (x).txt.zip", "PK damaged beyond reading"); },
         false},
        {"an archive with a member that is no version",
         [](const qntest::TTempDir& d) {
             qntest::WriteFile(d / "readme.txt", "not a version");
             ASSERT_EQ(Sh(d.Path(), "zip -q -m 'x Backup (x).txt.zip' readme.txt"), 0);
         },
         false},
        {"one number in the folder and in the archive, other contents",
         [](const qntest::TTempDir& d) {
             std::filesystem::create_directories(d / "a");
             Dated(d / "a/x Backup (1).txt", "the archive's first", 1760000000 + 60);
             ASSERT_EQ(Sh(d / "a", "zip -q -m '../x Backup (x).txt.zip' 'x Backup (1).txt'"), 0);
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::TTempDir dir("qnmergekeep");
        Dated(dir / "x Backup (1).txt", "the folder's first", 1760000000);
        Dated(dir / "x Backup (2).txt", "the second", 1760003600);
        qntest::WriteFile(dir / "x.txt", "now");
        c.Make(dir);
        const std::string archiveBefore = qntest::ReadFile(dir / "x Backup (x).txt.zip");
        TSimpleLocationOwner owner;
        TDiffMgr mgr(owner);
        const int kept = mgr.RemoveDuplicates(dir / "x.txt");
        if (!c.Changes) {
            EXPECT_EQ(kept, 0);
            EXPECT_TRUE(owner.Logged("Nothing merged: "));
            EXPECT_EQ(qntest::ReadFile(dir / "x Backup (x).txt.zip"), archiveBefore);
            EXPECT_EQ(qntest::ReadFile(dir / "x Backup (1).txt"), "the folder's first");
            continue;
        }
        EXPECT_EQ(kept, 3);
        std::set<std::string> contents;
        for (int n = 1; n <= 3; ++n) {
            const std::string to = dir / ("r" + std::to_string(n));
            ASSERT_TRUE(mgr.RestoreVersion(dir / "x.txt", n, to)) << n;
            contents.insert(qntest::ReadFile(to));
        }
        EXPECT_EQ(contents, (std::set<std::string>{"the folder's first", "the archive's first", "the second"}));
    }
}

// A version a few whole hours older than the file but with other content is a real edit,
// not a time shift: an image between them restores it.
TEST(DiffMgr, AnImageTellsEditsFromTimeShifts) {
    qntest::TTempDir dir("qnimageshift");
    const int64_t t = 1760000000;
    Dated(dir / "h Backup (1).txt", "at nine", t - 3 * 3600);
    Dated(dir / "h.txt", "at noon", t);
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    EXPECT_EQ(mgr.CreateImage({dir / "h.txt"}, false, t - 2 * 3600), 1);
    EXPECT_EQ(qntest::ReadFile(dir / "h.txt"), "at nine");
    // An exact copy of the file three hours off is the same stamp: nothing to restore.
    Dated(dir / "s Backup (1).txt", "same", t - 3 * 3600);
    Dated(dir / "s.txt", "same", t);
    EXPECT_EQ(mgr.CreateImage({dir / "s.txt"}, false, t - 2 * 3600), 0);
}

}  // namespace
