#include "ftp/FtpListParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using std::string;
using namespace std::string_literals;

constexpr const char* kNoDate = "1/1/80 12:00";

int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// The listings below are read on 13 December 2026 at noon, unless a case says otherwise.
const TFtpListClock kDecember{"2026", Utc(2026, 12, 13, 12)};

struct TLineCase {
    const char* Source;
    TMFtpServerType Type;
    string Line;
    bool Entry;
    const char* Name = "";
    bool IsDir = false;
    const char* Size = "";
    const char* Date = "";
    const char* SymLink = "";
};

void ExpectEntries(const std::vector<TLineCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(string(c.Source) + ": [" + c.Line + "]");
        TMFtpListEntry e;
        const bool entry = ParseListLine(c.Type, c.Line, e, kDecember);
        EXPECT_EQ(entry, c.Entry);
        if (!entry || !c.Entry) continue;
        EXPECT_EQ(e.Name, c.Name);
        EXPECT_EQ(e.IsDir, c.IsDir);
        EXPECT_EQ(e.Size, c.Size);
        EXPECT_EQ(e.Date, c.Date);
        EXPECT_EQ(e.SymLink, c.SymLink);
    }
}

// --- Server type ---------------------------------------------------------------------------

TEST(FtpListParser, DetectsServerTypeFromSystReply) {
    const std::pair<string, TMFtpServerType> cases[] = {
        {"215 UNIX Type: L8", ftpstUNIX},
        {"215 UNIX emulated by FileZilla", ftpstUNIX},
        {"215 Windows_NT", ftpstMSFTP},
        {"500 'SYST': command not understood", ftpstDefault},
        {"502 Command not implemented; UNIX", ftpstDefault},
        {"215 VMS MultiNet V4.3", ftpstVmsMultinet},
        {"215 VMS V5.5", ftpstVmsUcx},
        {"215 VM/VPS is the operating system", ftpstVMVPS},
        {"215 VM is the operating system of this server", ftpstVM},
        {"215 MVS is the operating system of this server", ftpstMVS},
        {"215 NetBSD", ftpstBSD},
        {"215 unix", ftpstUNIX},   // compared upper-cased
        {"UNIX", ftpstDefault},    // the first four characters are the reply code
        {"215 NetWare system type.", ftpstDefault},
        {"", ftpstDefault},
        {"215 " + string(99, 'x') + "UNIX", ftpstDefault},  // read up to 99 characters only
    };
    for (const auto& [reply, type] : cases) EXPECT_EQ(DetectServerType(reply), type) << reply;
}

// --- Words and dates -----------------------------------------------------------------------

TEST(FtpListParser, WordNCountsRunsOfSpacesAsOneAndTheLastWordAsEmpty) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"a  b   c", 0, "a"}, {"a  b   c", 1, "b"}, {"a  b   c", 2, ""}, {"a  b   c", 7, ""},
        {"a b c ", 2, "c"},  {"  a b", 0, ""},     {"  a b", 1, "a"},   {"a\tb c", 0, "a\tb"},
    };
    for (const auto& [line, n, word] : cases)
        EXPECT_EQ(ListWord(line, n), word) << "[" << line << "] word " << n;
}

TEST(FtpListParser, NormalizesUnixDates) {
    const std::pair<const char*, const char*> cases[] = {
        {"Jan 15 10:30", "1/15/2026 10:30"},
        {"Jan 15 2004", "1/15/2004 00:00"},
        {"Sep 5 09:05", "9/5/2026 9:05"},
        {"Mar 04 2019", "3/04/2019 00:00"},
        {"jan 15 10:30", "1/15/2026 10:30"},
        {"Dec 31 23:59", "12/31/2026 23:59"},  // lies ahead, keeps the year
        {"Xyz 1 2020", "/1/2020 00:00"},       // an unknown month stays empty
        {"", kNoDate},
        {"Jan", kNoDate},
        {"Jan 15", kNoDate},
    };
    for (const auto& [text, date] : cases) EXPECT_EQ(NormalizeUnixDate(text, "2026"), date) << text;

    const std::pair<const char*, int> months[] = {
        {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
        {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12},
    };
    for (const auto& [name, month] : months)
        EXPECT_EQ(NormalizeUnixDate(string(name) + " 1 2020", "2026"),
                  std::to_string(month) + "/1/2020 00:00");
}

TEST(FtpListParser, NormalizesDosAndEplfDates) {
    EXPECT_EQ(NormalizeDosDate("01-15-04", "10:30AM"), "01/15/04 10:30 AM");
    EXPECT_EQ(NormalizeDosDate("12-13-2026", "11:42PM"), "12/13/2026 11:42 PM");
    EXPECT_EQ(NormalizeDosDate("1", ""), "1  ");

    EXPECT_EQ(NormalizeEplfDate("825718503"), "03/01/1996 22:15");
    EXPECT_EQ(NormalizeEplfDate("0"), "01/01/1970 00:00");
    for (const char* bad : {"", "abc", "-5", "12x", "253402300800", "99999999999999999999"})
        EXPECT_EQ(NormalizeEplfDate(bad), kNoDate) << bad;
}

// --- LIST lines ----------------------------------------------------------------------------

TEST(FtpListParser, ReadsTheLayoutsOfTheListingFormats) {
    ExpectEntries({
        {"group column", ftpstUNIX,
         "drwxr-xr-x   2 alice    staff        4096 Jan 15 10:30 src", true, "src", true,
         "4096", "1/15/2026 10:30"},
        {"no group column", ftpstUNIX, "drwxr-xr-x   2 alice        4096 Jan 15  2004 src",
         true, "src", true, "4096", "1/15/2004 00:00"},
        {"link to a folder", ftpstUNIX,
         "lrwxrwxrwx   1 root     root           8 Jan 15 10:30 lib -> /usr/lib", true, "lib",
         true, "8", "1/15/2026 10:30", "-> /usr/lib"},
        {"link to a file", ftpstUNIX,
         "lrwxrwxrwx   1 root     root          10 Jan 15 10:30 readme -> readme.txt", true,
         "readme", false, "10", "1/15/2026 10:30", "-> readme.txt"},
        {"DOS folder", ftpstMSFTP, "01-15-04  10:30AM       <DIR>          My  Documents", true,
         "My  Documents", true, "0", "01/15/04 10:30 AM"},
        {"heading", ftpstUNIX, "total 12", false},
        {"EPLF folder", ftpstUNIX, "+i8388621.29609,m824255902,/,\tdev", true, "dev", true, "0",
         "02/13/1996 23:58", "8388621.29609"},
        {"EPLF file", ftpstUNIX, "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", true,
         "RFCEPLF", false, "10376", "08/13/1996 17:19", "8388621.44468"},
        {"EPLF name holding commas", ftpstUNIX, "+m825718503,r,s280,\tnotes, draft 2.txt", true,
         "notes, draft 2.txt", false, "280", "03/01/1996 22:15", ""},
        {"EPLF without a TAB", ftpstUNIX, "+m0,s5, plain.txt", true, "plain.txt", false, "5",
         "01/01/1970 00:00"},
        {"EPLF unreadable time", ftpstUNIX, "+mnever,\tx", true, "x", false, "0", kNoDate},
        {"EPLF without a name", ftpstUNIX, "+m0,s5,\t", false},
        // A VMS date is read as a Unix date, as it always was; Modify has the real time.
        {"VMS file", ftpstVmsMultinet,
         "CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]  (RWED,RWED,,)",
         true, "CII-MANUAL.TEX", false, "213/216", "/03/2026 :33:12"},
        {"VMS folder", ftpstVmsUcx, "SUBDIR.DIR;1  1  29-JAN-1996 03:33:12  [X]  (RWE)", true,
         "SUBDIR", true, "1", "/03/2026 :33:12"},
        {"VMS heading", ftpstVmsUcx, "Directory DISK$USER:[ANONYMOUS]", false},
        {"VM", ftpstVM, "PROFILE  EXEC  A1  1234  V  80  Jan 15 x", true, "PROFILE.EXEC", false,
         "1234", kNoDate},
        {"VM/VPS", ftpstVMVPS, "x README 1234 a b c 15 Jan x", true, ".README", false, "1234",
         kNoDate},
        {"VM/VPS totals", ftpstVMVPS, "x totals: 1234 a b c d 15 Jan x", false},
        {"Netware", ftpstNetware,
         "d [R----F--] supervisor            512       Jan 16 18:53    login", true, "login", true,
         "512", "1/16/2026 18:53"},
        {"NetPresenz file", ftpstNetPresenz,
         "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", true,
         "MegaPhone.sit", false, "1392298", "11/22/1995 00:00"},
        {"NetPresenz folder", ftpstNetPresenz,
         "drwxrwxr-x               folder        2 May 10  1996 network", true, "network", true,
         "2", "5/10/1996 00:00"},
        {"NetTerm", ftpstNetTerm, "-rw-rw-rw-   user        1234 Jan 15 10:30 file.txt", true,
         "file.txt", false, "1234", "1/15/2026 10:30"},
    });
}

TEST(FtpListParser, ReadsListingsOfCurrentServers) {
    ExpectEntries({
        {"vsftpd", ftpstUNIX, "-rw-r--r--    1 1000     1000            5 Dec 13 11:42 a file.txt",
         true, "a file.txt", false, "5", "12/13/2026 11:42"},
        {"vsftpd", ftpstUNIX, "drwxr-xr-x    2 1000     1000         4096 Mar 04  2019 sub dir",
         true, "sub dir", true, "4096", "3/04/2019 00:00"},
        {"vsftpd", ftpstUNIX,
         "lrwxrwxrwx    1 0        0               8 Dec 13 11:42 dirlink -> /usr/lib", true,
         "dirlink", true, "8", "12/13/2026 11:42", "-> /usr/lib"},
        {"ProFTPD", ftpstUNIX,
         "-rw-r--r--   1 alice    users     1048576 Jan  5 09:05 report 2026.pdf", true,
         "report 2026.pdf", false, "1048576", "1/5/2026 9:05"},
        {"Pure-FTPd", ftpstUNIX,
         "-rw-r--r--    1 1000       1000       5368709120 Nov 30 23:59 big.iso", true, "big.iso",
         false, "5368709120", "11/30/2026 23:59"},
        {"FileZilla Server", ftpstUNIX,
         "-rw-r--r-- 1 ftp ftp          12345 Feb 29  2024 leap.txt\r\n", true, "leap.txt", false,
         "12345", "2/29/2024 00:00"},
        {"FileZilla Server", ftpstUNIX,
         "drwxr-xr-x 1 ftp ftp              0 Dec 01 08:00 Folder With Spaces", true,
         "Folder With Spaces", true, "0", "12/01/2026 8:00"},
        {"BusyBox ftpd", ftpstUNIX,
         "-rw-r--r--    1 0        0              12 Dec 13 11:42 busybox.txt", true,
         "busybox.txt", false, "12", "12/13/2026 11:42"},
        {"pyftpdlib", ftpstUNIX,
         "lrwxrwxrwx   1 root     root           10 Dec 13 11:42 link -> a file.txt", true,
         "link", false, "10", "12/13/2026 11:42", "-> a file.txt"},
        {"ls with an access list", ftpstUNIX,
         "drwxr-xr-x+  3 alice    staff          96 Jan 15 10:30 shared", true, "shared", true,
         "96", "1/15/2026 10:30"},
        {"arrow inside a file name", ftpstUNIX,
         "-rw-r--r--   1 a        b               5 Jan 15 10:30 a -> b.txt", true, "a -> b.txt",
         false, "5", "1/15/2026 10:30"},
        {"link whose name holds an arrow", ftpstUNIX,
         "lrwxrwxrwx   1 a        b               5 Jan 15 10:30 a->b -> c.txt", true, "a->b",
         false, "5", "1/15/2026 10:30", "-> c.txt"},
        {"IIS", ftpstMSFTP, "12-13-26  11:42AM                 1234 iisstart.htm", true,
         "iisstart.htm", false, "1234", "12/13/26 11:42 AM"},
        {"IIS", ftpstMSFTP, "12-13-26  11:42AM                 1234  leading space.txt", true,
         " leading space.txt", false, "1234", "12/13/26 11:42 AM"},
        {"IIS four-digit years", ftpstMSFTP, "12-13-2026  11:42PM       <DIR>          Long Year",
         true, "Long Year", true, "0", "12/13/2026 11:42 PM"},
        {"IIS four-digit years", ftpstMSFTP,
         "12-13-2026  11:42PM                 1234 long year.txt", true, "long year.txt", false,
         "1234", "12/13/2026 11:42 PM"},
        {"DOS style with narrow columns", ftpstDefault, "12-13-26 11:42 1234 compact name.txt",
         true,
         "compact name.txt", false, "1234", "12/13/26 11:42 "},
    });
}

TEST(FtpListParser, UnixLinesGiveTheirColumnsAndTheDefaultClockTheCurrentYear) {
    TMFtpListEntry e;
    ASSERT_TRUE(ParseListLine(ftpstUNIX,
                              "-rw-r-----   1 alice    staff         42 Jan 15 10:30 notes", e));
    EXPECT_EQ(e.Attrib, "-rw-r-----");
    EXPECT_EQ(e.Owner, "alice");
    EXPECT_EQ(e.Group, "staff");
    EXPECT_EQ(e.Date, "1/15/" + CurrentYear() + " 10:30");
    EXPECT_FALSE(e.IsLink);

    ASSERT_TRUE(ParseListLine(ftpstUNIX, "lrwxrwxrwx 1 a b 1 Jan 15 10:30 l -> t", e, kDecember));
    EXPECT_TRUE(e.IsLink);
    // A new line leaves nothing of the previous one behind.
    ASSERT_TRUE(ParseListLine(ftpstMSFTP, "01-15-04  10:30AM       <DIR>          d", e));
    EXPECT_TRUE(e.Attrib.empty() && e.Owner.empty() && e.SymLink.empty() && !e.IsLink);
}

// --- Numeric forms -------------------------------------------------------------------------

struct TNumericCase {
    TMFtpServerType Type;
    string Line;
    std::optional<int64_t> Bytes;
    std::optional<int64_t> Modify;
    TFtpTimePrecision Precision;
};

TEST(FtpListParser, GivesSizesAndTimesAsNumbers) {
    using P = TFtpTimePrecision;
    const TNumericCase cases[] = {
        {ftpstUNIX, "-rw-r--r-- 1 a b 5368709120 Dec 13 11:42 f", 5368709120,
         Utc(2026, 12, 13, 11, 42), P::Minutes},
        {ftpstUNIX, "-rw-r--r-- 1 a b 5 Dec 14 11:00 f", 5, Utc(2026, 12, 14, 11), P::Minutes},
        {ftpstUNIX, "-rw-r--r-- 1 a b 5 Dec 14 13:00 f", 5, Utc(2025, 12, 14, 13), P::Minutes},
        {ftpstUNIX, "-rw-r--r-- 1 a b 0 Mar 04  2019 f", 0, Utc(2019, 3, 4), P::Days},
        {ftpstUNIX, "-rw-r--r-- 1 a b 9223372036854775807 Jan 32 10:30 f", INT64_MAX,
         std::nullopt, P::None},
        {ftpstUNIX, "-rw-r--r-- 1 a b 99999999999999999999 Jan 15 25:00 f", std::nullopt,
         std::nullopt, P::None},
        {ftpstUNIX, "-rw-r--r-- 1 a b 5 Xyz 15 10:30 f", 5, std::nullopt, P::None},
        {ftpstUNIX, "-rw-r--r-- 1 a b 5 Feb 30  2020 f", 5, std::nullopt, P::None},
        {ftpstMSFTP, "12-13-26  11:42PM                 1234 f", 1234, Utc(2026, 12, 13, 23, 42),
         P::Minutes},
        {ftpstMSFTP, "01-15-04  12:05AM       <DIR>          d", 0, Utc(2004, 1, 15, 0, 5),
         P::Minutes},
        {ftpstMSFTP, "12-13-1999  12:00PM                 1234 f", 1234, Utc(1999, 12, 13, 12),
         P::Minutes},
        {ftpstMSFTP, "12-13-26  23:42                    99999999999999999999 f", std::nullopt,
         Utc(2026, 12, 13, 23, 42), P::Minutes},
        {ftpstMSFTP, "13-45-26  11:42XM                 1 f", 1, std::nullopt, P::None},
        {ftpstUNIX, "+m825718503,s280,\tf", 280, 825718503, P::Exact},
        {ftpstUNIX, "+m99999999999999999999,/,\td", std::nullopt, std::nullopt, P::None},
        {ftpstVmsMultinet, "A.TXT;1  4  29-JAN-1996 03:33:12  [X]", std::nullopt,
         Utc(1996, 1, 29, 3, 33, 12), P::Minutes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TMFtpListEntry e;
        ASSERT_TRUE(ParseListLine(c.Type, c.Line, e, kDecember));
        EXPECT_EQ(e.Bytes, c.Bytes);
        EXPECT_EQ(e.Modify, c.Modify);
        EXPECT_EQ(e.ModifyPrecision, c.Precision);
    }
}

TEST(FtpListParser, DatesWithoutAYearAheadOfTodayBelongToThePreviousYear) {
    // Read on 10 January 2027: December's files are last year's, though the Date text
    // keeps the current year.
    const TFtpListClock january{"2027", Utc(2027, 1, 10, 9)};
    TMFtpListEntry e;
    ASSERT_TRUE(ParseListLine(ftpstUNIX, "-rw-r--r-- 1 a b 5 Dec 20 14:00 f", e, january));
    EXPECT_EQ(e.Date, "12/20/2027 14:00");
    EXPECT_EQ(e.Modify, Utc(2026, 12, 20, 14));

    // 29 February exists only in the previous year.
    const TFtpListClock leapAfter{"2029", Utc(2029, 1, 10)};
    ASSERT_TRUE(ParseListLine(ftpstUNIX, "-rw-r--r-- 1 a b 5 Feb 29 10:00 f", e, leapAfter));
    EXPECT_EQ(e.Modify, Utc(2028, 2, 29, 10));
}

TEST(FtpListParser, SizesAreDecimalDigitsThatFitIn64Bits) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {"000000000000000000000000042", 42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"12a", std::nullopt},
        {"<DIR>", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseListSize(text), bytes) << text;
}

// --- MLSD ----------------------------------------------------------------------------------

TEST(FtpListParser, ReadsMlsdLines) {
    struct TCase {
        const char* Source;
        string Line;
        bool Entry;
        const char* Name = "";
        bool IsDir = false;
        std::optional<int64_t> Bytes = std::nullopt;
        std::optional<int64_t> Modify = std::nullopt;
        bool IsLink = false;
        const char* SymLink = "";
    };
    const TCase cases[] = {
        {"pyftpdlib",
         "modify=20261213114232;perm=r;size=5;type=file;unique=fe00ga72172; a file.txt",
         true, "a file.txt", false, 5, Utc(2026, 12, 13, 11, 42, 32)},
        {"pyftpdlib",
         "modify=20261213114232;perm=el;size=4096;type=dir;unique=fe00ga72162; sub dir",
         true, "sub dir", true, 4096, Utc(2026, 12, 13, 11, 42, 32)},
        {"pyftpdlib",
         "modify=20190304050607;perm=r;size=0;type=file;unique=fe00ga721a2; old.bin\r\n",
         true, "old.bin", false, 0, Utc(2019, 3, 4, 5, 6, 7)},
        {"Pure-FTPd", "type=cdir;sizd=4096;modify=20261213114232;UNIX.mode=0755; .", false},
        {"Pure-FTPd", "type=pdir;sizd=4096;modify=20261213114232;UNIX.mode=0755; ..", false},
        {"ProFTPD",
         "modify=20260115103000;perm=adfr;size=1048576;type=file;unique=FD00U1234;UNIX.group=100;"
         "UNIX.groupname=users;UNIX.mode=0644;UNIX.owner=1000;UNIX.ownername=alice; report.pdf",
         true, "report.pdf", false, 1048576, Utc(2026, 1, 15, 10, 30)},
        {"fact names and types ignore case", "Type=DIR;Modify=20261213114232; Folder", true,
         "Folder", true, std::nullopt, Utc(2026, 12, 13, 11, 42, 32)},
        {"link to a folder", "type=OS.unix=slink:/usr/lib;modify=20261213114232; lib", true, "lib",
         true, std::nullopt, Utc(2026, 12, 13, 11, 42, 32), true, "-> /usr/lib"},
        {"link to a file", "type=OS.unix=slink:notes.txt; notes", true, "notes", false,
         std::nullopt, std::nullopt, true, "-> notes.txt"},
        {"link of unknown target", "type=OS.unix=symlink;size=7; l", true, "l", false, 7,
         std::nullopt, true},
        {"device", "type=OS.unix=chr-13/29; tty", false},
        {"fractional seconds", "type=file;modify=20261213114232.125; f", true, "f", false,
         std::nullopt, Utc(2026, 12, 13, 11, 42, 32)},
        {"bad time", "type=file;modify=20261313114232; f", true, "f", false, std::nullopt,
         std::nullopt},
        {"overflowing size", "type=file;size=99999999999999999999; big", true, "big", false,
         std::nullopt, std::nullopt},
        {"names keep spaces and semicolons", "type=file;  lead;x y ", true, " lead;x y ", false},
        {"no facts", " name only", true, "name only", false},
        {"MLST reply line", " type=file;size=5;modify=20261213114232; /a file.txt", true,
         "/a file.txt", false, 5, Utc(2026, 12, 13, 11, 42, 32)},
        {"no name", "type=file;size=5;", false},
        {"empty name", "type=file;size=5; ", false},
        {"empty line", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(string(c.Source) + ": [" + c.Line + "]");
        TMFtpListEntry e;
        const bool entry = ParseMlsdLine(c.Line, e);
        EXPECT_EQ(entry, c.Entry);
        if (!entry || !c.Entry) continue;
        EXPECT_EQ(e.Name, c.Name);
        EXPECT_EQ(e.IsDir, c.IsDir);
        EXPECT_EQ(e.Bytes, c.Bytes);
        EXPECT_EQ(e.Modify, c.Modify);
        EXPECT_EQ(e.ModifyPrecision,
                  c.Modify ? TFtpTimePrecision::Exact : TFtpTimePrecision::None);
        EXPECT_EQ(e.IsLink, c.IsLink);
        EXPECT_EQ(e.SymLink, c.SymLink);
    }
}

TEST(FtpListParser, MlsdEntriesGiveTheirTextFields) {
    TMFtpListEntry e;
    ASSERT_TRUE(ParseMlsdLine("modify=20260115103000;perm=adfr;size=1048576;type=file;"
                              "UNIX.group=100;UNIX.groupname=users;UNIX.mode=0644;UNIX.owner=1000;"
                              "UNIX.ownername=alice; report.pdf",
                              e));
    EXPECT_EQ(e.Size, "1048576");
    EXPECT_EQ(e.Date, "01/15/2026 10:30");
    EXPECT_EQ(e.Owner, "alice");
    EXPECT_EQ(e.Group, "users");
    EXPECT_EQ(e.Attrib, "0644");
    EXPECT_EQ(e.Perm, "adfr");

    ASSERT_TRUE(ParseMlsdLine("type=dir;UNIX.uid=1000;UNIX.gid=100; d", e));
    EXPECT_EQ(e.Size, "0");
    EXPECT_EQ(e.Date, kNoDate);
    EXPECT_EQ(e.Owner, "1000");
    EXPECT_EQ(e.Group, "100");
}

// --- Names and hostile input ---------------------------------------------------------------

TEST(FtpListParser, SafeListNameRefusesNamesThatLeaveTheirFolder) {
    for (const char* name : {"a", "a file.txt", "...", ".hidden", "a..b", " lead", "\xC3\xA4.txt"})
        EXPECT_TRUE(SafeListName(name)) << name;
    for (const string& name : {string(), string("."), string(".."), string("../etc/passwd"),
                        string("/etc/passwd"), string("a/b"), string("..\\..\\x"),
                        string("a\0b", 3), string("a\rb"), string("a\nb"), string("a\tb"),
                        string("a\x7F")})
        EXPECT_FALSE(SafeListName(name)) << name;

    // The parser hands such names on as listed; SafeListName is what keeps them out.
    TMFtpListEntry e;
    for (const string& line :
         {string("-rw-r--r-- 1 a b 5 Jan 15 10:30 ../../etc/passwd"),
          "-rw-r--r-- 1 a b 5 Jan 15 10:30 a\0b"s,
          string("drwxr-xr-x 2 a b 4096 Jan 15 10:30 .."),
          string("type=dir; ..")}) {
        SCOPED_TRACE(line);
        const bool entry = line.starts_with("type=")
                               ? ParseMlsdLine(line, e)
                               : ParseListLine(ftpstUNIX, line, e, kDecember);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(SafeListName(e.Name));
    }
}

// Any bytes at all: no crash, no entry without a name, and no field larger than the line.
void ExpectReadSafely(const std::vector<string>& lines,
                      std::initializer_list<TMFtpServerType> types) {
    auto fieldsFit = [](const TMFtpListEntry& e, size_t limit) {
        for (const string* f : {&e.Name, &e.Group, &e.Owner, &e.Attrib, &e.SymLink, &e.Date,
                                &e.Size, &e.Perm})
            if (f->size() > limit) return false;
        return true;
    };
    for (const string& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        const size_t limit = line.size() + 32;
        TMFtpListEntry e;
        for (TMFtpServerType type : types) {
            if (ParseListLine(type, line, e, kDecember)) {
                EXPECT_TRUE(fieldsFit(e, limit)) << "type " << type;
                EXPECT_FALSE(e.Name.empty()) << "type " << type;
            }
        }
        if (ParseMlsdLine(line, e)) {
            EXPECT_TRUE(fieldsFit(e, limit));
            EXPECT_FALSE(e.Name.empty());
        }
    }
}

TEST(FtpListParser, HostileLinesAreReadSafely) {
    string binary(4096, '\0');
    uint32_t seed = 12345;
    for (char& c : binary) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    std::initializer_list<TMFtpServerType> allTypes = {
        ftpstAutoDetect, ftpstDefault, ftpstUNIX,    ftpstULTRIX,   ftpstClix,
        ftpstChameleon,  ftpstNCSA,    ftpstQVT,     ftpstBSD,      ftpstSunOS,
        ftpstVmsMultinet, ftpstVmsUcx, ftpstMVS,     ftpstVM,       ftpstVMVPS,
        ftpstMSFTP,      ftpstNetTerm, ftpstServU,   ftpstWFTPD,    ftpstWinOther,
        ftpstNetware,    ftpstNetPresenz,
    };
    ExpectReadSafely({"", "\r\n", " ", "-", "d", "l", "-rw-r--r--", "drwxr-xr-x 2", "0",
                      "01-15-04", "01-15-04  10:30AM", "01-15-04  10:30AM <DIR>", "+", "+,",
                      "+\t", "+/,/,/", "+s,\t", ";", "=", ";;", "type=; x", " ;", "  ;x",
                      "lrwxrwxrwx 1 a b 1 Jan 15 10:30 ->", "-rw-r--r-- 1 a b 5 Jan 15 10:30",
                      "-rw-r--r-- 1 a\0b 5 Jan\0 15 10:30 x"s, "A.DIR;1", ".DIR;1 1 2 3", binary},
                     allTypes);

    // Lines of 10 MB; the types stand for the layouts.
    const size_t huge = 10 * 1024 * 1024;
    ExpectReadSafely({string(huge, 'a'), string(huge, ' ') + "x", "-" + string(huge, ' '),
                      "d" + string(huge, '9') + " 1 2 3 4 5 6 7 8", "0" + string(huge, '-'),
                      "-rw-r--r-- 1 a b " + string(huge, '9') + " Jan 15 10:30 f",
                      "+m" + string(huge, '9') + ",\tf",
                      "type=file;size=" + string(huge, '9') + "; f",
                      "lrwxrwxrwx 1 a b 1 Jan 15 10:30 " + string(huge, '-') + "> x",
                      "X;" + string(huge, ' ') + "1"},
                     {ftpstUNIX, ftpstVmsUcx, ftpstVM, ftpstVMVPS});
}

}  // namespace
