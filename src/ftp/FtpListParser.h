// Directory listings of FTP servers: the server's system guessed from its SYST reply, one
// line of a LIST reply turned into the fields of a directory entry, and one line of an
// MLSD reply (or of an MLST reply) read the same way.
//
// LIST output is free-form text laid out after the server's system: Unix "ls -l" columns,
// DOS columns (date, time, size or "<DIR>", name), VMS, VM, and EPLF lines ("+facts\tname").
// The text fields of an entry are kept as they are shown and cached. Beside them every entry
// carries the numeric forms a comparison needs: the size in bytes and the modification time
// as seconds since 1970, each absent when the listing does not tell.
//
// Nothing here trusts the server. Any bytes are read without error, long lines cost time in
// proportion to their length, and nothing is allocated beyond copies of parts of the line.
// Names are not checked by the parser: callers pass each name through SafeListName and log
// and skip the entries it refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The server's system, as guessed from its SYST reply; the ordinals are stored.
enum TMFtpServerType : int {
    ftpstAutoDetect = 0,
    ftpstDefault = 1,
    ftpstUNIX = 2,
    ftpstULTRIX = 3,
    ftpstClix = 4,
    ftpstChameleon = 5,
    ftpstNCSA = 6,
    ftpstQVT = 7,
    ftpstBSD = 8,
    ftpstSunOS = 9,
    ftpstVmsMultinet = 10,
    ftpstVmsUcx = 11,
    ftpstMVS = 12,
    ftpstVM = 13,
    ftpstVMVPS = 14,
    ftpstMSFTP = 15,
    ftpstNetTerm = 16,
    ftpstServU = 17,
    ftpstWFTPD = 18,
    ftpstWinOther = 19,  // never detected; parsed like ftpstDefault
    ftpstNetware = 20,
    ftpstNetPresenz = 21,
};

// How much a numeric modification time tells.
//   Exact    seconds since 1970 in UTC (MLSD and EPLF lines).
//   Minutes  the server's wall clock to the minute or better, counted as if it were UTC: LIST
//            lines name no time zone, so such a time may be off by the server's UTC offset.
//   Days     the listed day at 00:00, counted the same way (Unix lines that list a year).
enum class TFtpTimePrecision { None, Days, Minutes, Exact };

// One directory entry. The text fields are those shown and cached; the fields below them are
// their numeric forms, or what MLSD tells beyond them.
struct TMFtpListEntry {
    std::string Name;
    bool IsDir = false;
    std::string Group;    // as listed (Unix-style lines; MLSD: UNIX.groupname, UNIX.group
                          // or UNIX.gid)
    std::string Owner;    // as listed (Unix-style lines; MLSD: UNIX.ownername, UNIX.owner
                          // or UNIX.uid)
    std::string Attrib;   // the permission column (Unix-style lines; MLSD: UNIX.mode)
    std::string SymLink;  // "-> target" of a symbolic link (EPLF: the "i" identifier)
    std::string Date;     // normalised date text, "1/1/80 12:00" when unreadable
    std::string Size;     // the size column ("0" for DOS-style directories)

    bool IsLink = false;          // a symbolic link ("l" lines, MLSD OS.unix=slink/symlink)
    std::optional<int64_t> Bytes;   // the size in bytes; absent when unknown or not bytes
    std::optional<int64_t> Modify;  // seconds since 1970; see ModifyPrecision
    TFtpTimePrecision ModifyPrecision = TFtpTimePrecision::None;
    std::string Perm;             // the MLSD "perm" fact (e.g. "adfrw"), else empty
};

// The year written into the Date text of dates listed without one: the year of the system
// date when it was first asked for, as decimal text. Computed once.
const std::string& CurrentYear();

// What the dates of a listing are read against.
struct TFtpListClock {
    std::string_view Year;  // written into Date texts without a year (CurrentYear())
    int64_t Now = 0;        // seconds since 1970 (UTC): dates without a year lying more
                            // than a day after it get the previous year in Modify
};
TFtpListClock SystemListClock();  // CurrentYear() and the system clock

// The server's system from its reply to SYST. A reply starting with "5" gives ftpstDefault;
// otherwise the reply from its fifth character on (at most 99 characters), upper-cased, is
// searched for, in order: UNIX, BSD, SUNOS, CLIX, ULTRIX, MVS, QVT, NCSA, WFTPD, WINDOWS_NT,
// CHAMELEON, VMS (MULTINET also present: ftpstVmsMultinet, else ftpstVmsUcx), VM (VPS also
// present: ftpstVMVPS, else ftpstVM); the first hit decides, none gives ftpstDefault.
TMFtpServerType DetectServerType(std::string_view Reply);

// Reads one LIST line (a trailing CR or LF is ignored). False means the line is no entry: a
// heading, a total, a blank line, a line of an unknown layout or one whose name comes out
// empty; Entry is then not to be used. Server types without a layout of their own
// (ftpstAutoDetect, ftpstWinOther, …) read Unix-style and DOS-style lines.
bool ParseListLine(TMFtpServerType ServerType, std::string_view Line, TMFtpListEntry& Entry);
bool ParseListLine(TMFtpServerType ServerType, std::string_view Line, TMFtpListEntry& Entry,
                   const TFtpListClock& Clock);

// Reads one MLSD line, "fact=value;…;fact=value; name" (fact names ignore case; the name is
// everything after the first space, kept exactly). A line of an MLST reply, which starts with
// a space, is read the same way. False for lines without a name, for the listed folder itself
// and its parent (type cdir and pdir), and for types that are neither files, folders nor
// links (devices, pipes, sockets). A missing type counts as a file. Modify is exact (UTC).
bool ParseMlsdLine(std::string_view Line, TMFtpListEntry& Entry);

// Word N of a line (N from 0): runs of spaces count as one space (only the space character
// separates words); the text of word N up to the next space. Empty when the line runs out
// before word N, and for the last word of a line (it has no space after it).
std::string_view ListWord(std::string_view Line, int N);

// A Unix listing date ("Jan 15 10:30", "Jan 15 2004") as month/day/year time text
// ("1/15/2026 10:30", "1/15/2004 00:00"). The month is read from its first letters
// (ignoring case): Ja 1, F 2, Mar 3, Ap 4, other M 5, Jun 6, other J 7, other A 8, S 9, O 10,
// N 11, D 12; other initials leave the month empty. The day is the one or two characters after
// the month word and its spaces; a rest holding ":" is a time of the year Year (one leading
// "0" dropped from a five-character time), any other rest is the year, with the time "00:00".
// A text without a day or without a rest gives "1/1/80 12:00". A date without a year keeps
// Year even when it lies in the future.
std::string NormalizeUnixDate(std::string_view Text, std::string_view Year = CurrentYear());

// A DOS-style date and time ("01-15-04", "10:30AM") as "01/15/04 10:30 AM": the date with
// its third and sixth characters made "/", a space, the first five characters of the time,
// a space, and its sixth and seventh characters.
std::string NormalizeDosDate(std::string_view DateWord, std::string_view TimeWord);

// An EPLF time (decimal seconds since 1970) as "mm/dd/yyyy hh:mm" in UTC; "1/1/80 12:00"
// when it is no such number or lies beyond the year 9999.
std::string NormalizeEplfDate(std::string_view Seconds);

// A size column as a number of bytes: decimal digits only, nothing else; absent when the
// text is empty, holds anything but digits, or does not fit in 64 bits.
std::optional<int64_t> ParseListSize(std::string_view Text);

// Whether a listed name may be used as one name within its folder. Refuses the empty name,
// "." and "..", and names holding "/" or "\" (path separators here or in paths written on
// other systems) or any control character (NUL, CR, LF, TAB, … and DEL).
bool SafeListName(std::string_view Name);
