#include "ftp/FtpListParser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

using std::string_view;
namespace chr = std::chrono;

constexpr string_view kNoDate = "1/1/80 12:00";
constexpr size_t npos = string_view::npos;
constexpr int64_t kSecondsPerDay = 86400;
// 9999-12-31 23:59:59 UTC, the last moment a date text can show.
constexpr int64_t kLastSecond = 253402300799;

// --- Text ------------------------------------------------------------------------------------

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualsNoCase(string_view a, string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool StartsWithNoCase(string_view s, string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Without the blanks and control characters at either end.
string_view Trim(string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The line without the CR and LF that ended it.
string_view StripLineEnd(string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigits(string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit); }

// A number of MinDigits to MaxDigits decimal digits.
std::optional<int> SmallNumber(string_view s, size_t MinDigits, size_t MaxDigits) {
    if (s.size() < MinDigits || s.size() > MaxDigits || !IsDigits(s)) return std::nullopt;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Start of the word after the one at Start (runs of spaces count as one space), or npos
// when the line runs out first.
size_t NextWordStart(string_view Line, size_t Start) {
    const size_t space = Start == npos ? npos : Line.find(' ', Start);
    return space == npos ? npos : Line.find_first_not_of(' ', space);
}

// The word at Start, up to the next space; empty for the last word of the line.
string_view WordAt(string_view Line, size_t Start) {
    const size_t end = Start == npos ? npos : Line.find(' ', Start);
    return end == npos ? string_view() : Line.substr(Start, end - Start);
}

// The first words of a line (see ListWord), found in one pass over it.
class TLineWords {
public:
    static constexpr int kCount = 10;

    explicit TLineWords(string_view Line) : FLine(Line) {
        FStart[0] = 0;
        for (int k = 1; k < kCount; ++k) FStart[k] = NextWordStart(Line, FStart[k - 1]);
    }
    string_view operator[](int N) const { return WordAt(FLine, FStart[N]); }
    size_t Start(int N) const { return FStart[N]; }
    // The line from word N on; empty when the line runs out before it.
    string_view RestFrom(int N) const {
        return FStart[N] == npos ? string_view() : FLine.substr(FStart[N]);
    }

private:
    string_view FLine;
    size_t FStart[kCount];
};

std::string JoinWords(string_view a, string_view b) {
    std::string s;
    s.reserve(a.size() + b.size() + 1);
    s.append(a).append(" ").append(b);
    return s;
}

// --- Dates -----------------------------------------------------------------------------------

// The month of a month word from its first letters; 0 when the initial names none.
int MonthOf(string_view w) {
    if (w.empty()) return 0;
    switch (UpperAscii(w[0])) {
        case 'J':
            if (StartsWithNoCase(w, "Ja")) return 1;
            return StartsWithNoCase(w, "Jun") ? 6 : 7;
        case 'F': return 2;
        case 'M': return StartsWithNoCase(w, "Mar") ? 3 : 5;
        case 'A': return StartsWithNoCase(w, "Ap") ? 4 : 8;
        case 'S': return 9;
        case 'O': return 10;
        case 'N': return 11;
        case 'D': return 12;
        default: return 0;
    }
}

struct TListTime {
    std::optional<int64_t> Value;
    TFtpTimePrecision Precision = TFtpTimePrecision::None;
};

// Seconds since 1970 of a calendar date and time; absent for a date that does not exist.
std::optional<int64_t> CivilSeconds(int Year, int Month, int Day, int Hour, int Minute,
                                    int Second) {
    const chr::year_month_day ymd{chr::year{Year}, chr::month(unsigned(Month)),
                                  chr::day(unsigned(Day))};
    if (!ymd.ok() || Hour > 23 || Minute > 59 || Second > 60) return std::nullopt;
    const int64_t days = chr::sys_days(ymd).time_since_epoch().count();
    return days * kSecondsPerDay + Hour * 3600 + Minute * 60 + std::min(Second, 59);
}

struct TClockTime {
    int Hour = 0, Minute = 0, Second = 0;
};

// "h:mm", "hh:mm" or either with ":ss"; Tail receives what follows (such as "PM" or ".25").
std::optional<TClockTime> ReadClock(string_view s, string_view* Tail = nullptr) {
    size_t colon = s.find(':');
    if (colon == npos) return std::nullopt;
    auto hour = SmallNumber(s.substr(0, colon), 1, 2);
    auto minute = SmallNumber(s.substr(colon + 1, 2), 2, 2);
    if (!hour || !minute) return std::nullopt;
    TClockTime t{*hour, *minute, 0};
    string_view rest = s.substr(std::min(s.size(), colon + 3));
    if (!rest.empty() && rest[0] == ':') {
        auto second = SmallNumber(rest.substr(1, 2), 2, 2);
        if (!second) return std::nullopt;
        t.Second = *second;
        rest.remove_prefix(std::min<size_t>(rest.size(), 3));
    }
    if (Tail) *Tail = rest;
    else if (!rest.empty()) return std::nullopt;
    return t;
}

// The year of a moment, in UTC.
int YearOf(int64_t Seconds) {
    const chr::sys_days day = chr::floor<chr::days>(chr::sys_seconds(chr::seconds(Seconds)));
    return int(chr::year_month_day(day).year());
}

// The numeric time of a Unix listing date: month, day, and a year or a time of day.
TListTime UnixListTime(string_view MonthWord, string_view DayWord, string_view YearOrTime,
                       int64_t Now) {
    const int month = MonthOf(MonthWord);
    const auto day = SmallNumber(DayWord, 1, 2);
    if (month == 0 || !day) return {};
    if (auto year = SmallNumber(YearOrTime, 4, 4))
        return {CivilSeconds(*year, month, *day, 0, 0, 0), TFtpTimePrecision::Days};
    const auto clock = ReadClock(YearOrTime);
    if (!clock) return {};
    // "ls" shows a time instead of the year for the last six months, so such a date is
    // never far in the future. One lying more than a day ahead (the day allows for time
    // zones) belongs to the previous year: in January, December's files are last year's.
    // The Date text keeps the current year as it always has; only this value moves.
    const int thisYear = YearOf(Now);
    for (int year : {thisYear, thisYear - 1}) {
        auto t = CivilSeconds(year, month, *day, clock->Hour, clock->Minute, clock->Second);
        if (t && *t <= Now + kSecondsPerDay) return {t, TFtpTimePrecision::Minutes};
    }
    return {};
}

// A two-digit year of a DOS listing: 70..99 are 1970..1999, the rest 2000..2069.
int FullYear(int Year, size_t Digits) {
    if (Digits > 2) return Year;
    return Year >= 70 ? 1900 + Year : 2000 + Year;
}

// The numeric time of a DOS-style date ("01-15-04", "01-15-2004") and time ("10:30AM",
// "22:30").
TListTime DosListTime(string_view DateWord, string_view TimeWord) {
    if (DateWord.size() < 8 || (DateWord[2] != '-' && DateWord[2] != '/') ||
        DateWord[5] != DateWord[2])
        return {};
    const auto month = SmallNumber(DateWord.substr(0, 2), 2, 2);
    const auto day = SmallNumber(DateWord.substr(3, 2), 2, 2);
    const string_view yearText = DateWord.substr(6);
    const auto year = yearText.size() == 3 ? std::nullopt : SmallNumber(yearText, 2, 4);
    string_view half;
    auto clock = ReadClock(TimeWord, &half);
    if (!month || !day || !year || !clock) return {};
    if (!half.empty()) {
        const bool pm = EqualsNoCase(half, "PM");
        if ((!pm && !EqualsNoCase(half, "AM")) || clock->Hour < 1 || clock->Hour > 12)
            return {};
        clock->Hour = clock->Hour % 12 + (pm ? 12 : 0);
    }
    return {CivilSeconds(FullYear(*year, yearText.size()), *month, *day, clock->Hour,
                         clock->Minute, 0),
            TFtpTimePrecision::Minutes};
}

// The numeric time of a VMS date ("29-JAN-1996") and time ("03:33:12", "03:33:12.50").
TListTime VmsListTime(string_view DateWord, string_view TimeWord) {
    const size_t dash1 = DateWord.find('-');
    const size_t dash2 = dash1 == npos ? npos : DateWord.find('-', dash1 + 1);
    if (dash2 == npos) return {};
    const auto day = SmallNumber(DateWord.substr(0, dash1), 1, 2);
    const int month = MonthOf(DateWord.substr(dash1 + 1, dash2 - dash1 - 1));
    const auto year = SmallNumber(DateWord.substr(dash2 + 1), 4, 4);
    string_view tail;
    const auto clock = ReadClock(TimeWord, &tail);
    if (!day || month == 0 || !year || !clock || (!tail.empty() && tail[0] != '.')) return {};
    return {CivilSeconds(*year, month, *day, clock->Hour, clock->Minute, clock->Second),
            TFtpTimePrecision::Minutes};
}

// Decimal seconds since 1970 up to the end of the year 9999.
std::optional<int64_t> EpochSeconds(string_view s) {
    auto v = ParseListSize(s);
    if (!v || *v > kLastSecond) return std::nullopt;
    return v;
}

// "mm/dd/yyyy hh:mm" of a moment in UTC.
std::string FormatUtc(int64_t Seconds) {
    const chr::sys_seconds t{chr::seconds(Seconds)};
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd(day);
    const chr::hh_mm_ss hms(t - day);
    char text[64];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d", unsigned(ymd.month()),
                  unsigned(ymd.day()), int(ymd.year()), int(hms.hours().count()),
                  int(hms.minutes().count()));
    return text;
}

// An MLSD time, "YYYYMMDDHHMMSS" with optional ".fraction", in UTC.
std::optional<int64_t> MlsdTime(string_view s) {
    const size_t dot = s.find('.');
    if (dot != npos && !IsDigits(s.substr(dot + 1))) return std::nullopt;
    s = s.substr(0, dot);
    if (s.size() != 14 || !IsDigits(s)) return std::nullopt;
    auto field = [&](size_t pos, size_t len) {
        return *SmallNumber(s.substr(pos, len), len, len);
    };
    return CivilSeconds(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2),
                        field(12, 2));
}

void SetModify(TMFtpListEntry& Entry, const TListTime& Time) {
    Entry.Modify = Time.Value;
    Entry.ModifyPrecision = Time.Value ? Time.Precision : TFtpTimePrecision::None;
}

// --- Listing layouts -------------------------------------------------------------------------

// "+facts,\tname": facts separated by commas, then a TAB and the name. Without the TAB the
// name is the text after the last comma.
bool ParseEplfLine(string_view Line, TMFtpListEntry& Entry) {
    string_view body = Line.substr(1);
    string_view facts, name;
    if (size_t tab = body.find('\t'); tab != npos) {
        facts = body.substr(0, tab);
        name = body.substr(tab + 1);
    } else if (size_t comma = body.rfind(','); comma != npos) {
        facts = body.substr(0, comma);
        name = body.substr(comma + 1);
    } else {
        name = body;
    }
    Entry.Size = "0";
    Entry.Date = kNoDate;
    while (!facts.empty()) {
        const size_t comma = facts.find(',');
        const string_view fact = facts.substr(0, comma);
        facts = comma == npos ? string_view() : facts.substr(comma + 1);
        if (fact.empty()) continue;
        if (fact == "/") {
            Entry.IsDir = true;
        } else if (fact == "r") {
            Entry.IsDir = false;
        } else if (fact[0] == 's' && IsDigits(fact.substr(1))) {
            Entry.Size = fact.substr(1);
            Entry.Bytes = ParseListSize(Entry.Size);
        } else if (fact[0] == 'm') {
            Entry.Date = NormalizeEplfDate(fact.substr(1));
            SetModify(Entry, {EpochSeconds(fact.substr(1)), TFtpTimePrecision::Exact});
        } else if (fact[0] == 'i') {
            Entry.SymLink = fact.substr(1);
        }
    }
    Entry.Name = Trim(name);
    return !Entry.Name.empty();
}

// VMS: "NAME.EXT;version size date time …"; folders are named "NAME.DIR;1".
bool ParseVmsLine(string_view Line, TMFtpListEntry& Entry, string_view Year) {
    if (Line.find(';') == npos) return false;
    const TLineWords w(Line);
    string_view name = w[0];
    name = name.substr(0, name.find(';'));
    if (size_t dir = name.find(".DIR"); dir != npos) {
        Entry.IsDir = true;
        name = name.substr(0, dir);
    }
    Entry.Name = name;
    Entry.Size = w[1];  // in blocks, so Bytes stays unknown
    Entry.Date = NormalizeUnixDate(JoinWords(w[2], w[3]), Year);
    SetModify(Entry, VmsListTime(w[2], w[3]));
    return !Entry.Name.empty();
}

// VM/CMS: "NAME TYPE …"; the size is in records, so Bytes stays unknown.
bool ParseVmLine(string_view Line, TMFtpListEntry& Entry, string_view Year) {
    const TLineWords w(Line);
    if (w[0].empty()) return false;
    Entry.Name.append(w[0]).append(".").append(w[1]);
    Entry.Size = w[3];
    Entry.Date = NormalizeUnixDate(JoinWords(w[6], w[7]), Year);
    return true;
}

bool ParseVmVpsLine(string_view Line, TMFtpListEntry& Entry, string_view Year) {
    for (string_view skip : {"=", "totals:", " rf trks", "track limit"})
        if (Line.find(skip) != npos) return false;
    const TLineWords w(Line);
    if (w[1].empty()) return false;
    Entry.Name = "." + std::string(w[1]);
    Entry.Size = w[2];
    Entry.Date = NormalizeUnixDate(JoinWords(w[7], w[6]), Year);
    return true;
}

// A permission column such as "drwxr-xr-x", also with the marker "ls" adds for an access
// control list or a security context ("drwxr-xr-x+", "drwxr-xr-x.", "drwxr-xr-x@").
bool IsPermissionColumn(string_view Attrib) {
    return Attrib.size() <= 10 ||
           (Attrib.size() == 11 && string_view("+.@").find(Attrib[10]) != npos);
}

// Word index of the size column of a Unix-style line, or -1 for no entry. The default
// layouts differ in whether a group column is present: the size is word 4 when word 4 is
// a number, else word 3.
int UnixSizeColumn(TMFtpServerType ServerType, const TLineWords& w, bool IsDir) {
    switch (ServerType) {
        case ftpstNetTerm: return 2;
        case ftpstNetware: return 3;
        case ftpstNetPresenz: return IsDir ? 2 : 3;
        default: break;
    }
    const string_view links = w[1];
    if (links.empty()) return -1;
    return links[0] != '[' && IsPermissionColumn(w[0]) && IsDigits(w[4]) ? 4 : 3;
}

// "-rw-r--r-- 1 owner group 1234 Jan 15 10:30 name" and its relatives.
bool ParseUnixLine(TMFtpServerType ServerType, string_view Line, TMFtpListEntry& Entry,
                   const TFtpListClock& Clock) {
    const char kind = Line[0];
    Entry.IsDir = kind == 'd' || kind == 'l';
    Entry.IsLink = kind == 'l';
    const TLineWords w(Line);
    const int s = UnixSizeColumn(ServerType, w, Entry.IsDir);
    if (s < 0) return false;
    Entry.Attrib = w[0];
    Entry.Owner = w[2];
    Entry.Group = w[3];
    Entry.Size = w[s];
    Entry.Bytes = ParseListSize(Entry.Size);
    const string_view month = w[s + 1], day = w[s + 2], yearOrTime = w[s + 3];
    std::string date = JoinWords(month, day);
    date.append(" ").append(yearOrTime);
    Entry.Date = NormalizeUnixDate(date, Clock.Year);
    SetModify(Entry, UnixListTime(month, day, yearOrTime, Clock.Now));

    string_view name = w.RestFrom(s + 4);
    // Only a link line carries an arrow and target; on other lines "->" is part of the name.
    // " -> " is what "ls" writes, so a link name holding "->" itself stays whole.
    if (Entry.IsLink) {
        size_t arrow = name.find(" -> ");
        arrow = arrow != npos ? arrow + 1 : name.find("->");
        if (arrow != npos) {
            Entry.SymLink = name.substr(arrow);
            name = name.substr(0, arrow);
            // The listing does not say what the target is: one without a "." is taken
            // for a folder.
            Entry.IsDir = Entry.SymLink.find('.') == npos;
        }
    }
    Entry.Name = Trim(name);
    return !Entry.Name.empty();
}

// "01-15-04  10:30AM       <DIR>          name": the name stands at a fixed column (the
// 40th), two further on for four-digit years. A line whose size column reaches past that
// column or whose name starts before it has its name right after the size column.
bool ParseDosLine(string_view Line, TMFtpListEntry& Entry) {
    const TLineWords w(Line);
    const string_view dateWord = w[0], timeWord = w[1], sizeWord = w[2];
    Entry.Size = sizeWord;
    if (sizeWord == "<DIR>") {
        Entry.IsDir = true;
        Entry.Size = "0";
    }
    Entry.Bytes = ParseListSize(Entry.Size);
    Entry.Date = NormalizeDosDate(dateWord, timeWord);
    SetModify(Entry, DosListTime(dateWord, timeWord));

    size_t column = 39 + (dateWord.size() > 8 ? dateWord.size() - 8 : 0);
    if (!sizeWord.empty()) {
        const size_t afterSize = w.Start(2) + sizeWord.size() + 1;
        if (afterSize >= column ||
            Line.substr(afterSize, column - afterSize).find_first_not_of(' ') != npos)
            column = afterSize;
    }
    Entry.Name = column < Line.size() ? Line.substr(column) : string_view();
    return !Entry.Name.empty();
}

// The type fact of an MLSD line.
enum class TMlsdType { File, Dir, Link, NoEntry };

TMlsdType MlsdTypeOf(string_view Value, string_view& LinkTarget) {
    if (EqualsNoCase(Value, "file")) return TMlsdType::File;
    if (EqualsNoCase(Value, "dir")) return TMlsdType::Dir;
    if (!StartsWithNoCase(Value, "OS.unix=")) return TMlsdType::NoEntry;  // cdir, pdir, …
    const string_view kind = Value.substr(8);
    if (!StartsWithNoCase(kind, "slink") && !StartsWithNoCase(kind, "symlink"))
        return TMlsdType::NoEntry;  // devices, pipes, sockets
    if (size_t colon = kind.find(':'); colon != npos) LinkTarget = kind.substr(colon + 1);
    return TMlsdType::Link;
}

// An MLST reply line is an MLSD line behind one space: " type=file;…; /path".
bool IsMlstReplyLine(string_view Line) {
    if (Line.size() < 2 || Line[0] != ' ' || Line[1] == ' ') return false;
    const string_view facts = Line.substr(1, Line.find(' ', 1) - 1);
    return facts.back() == ';';
}

}  // namespace

// --- Public ----------------------------------------------------------------------------------

const std::string& CurrentYear() {
    static const std::string year = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return std::to_string(local.tm_year + 1900);
    }();
    return year;
}

TFtpListClock SystemListClock() {
    const auto now = chr::system_clock::now();
    return {CurrentYear(), chr::duration_cast<chr::seconds>(now.time_since_epoch()).count()};
}

TMFtpServerType DetectServerType(std::string_view Reply) {
    if (!Reply.empty() && Reply[0] == '5') return ftpstDefault;
    std::string s(Reply.substr(std::min<size_t>(4, Reply.size()), 99));
    std::transform(s.begin(), s.end(), s.begin(), UpperAscii);
    auto has = [&](string_view sub) { return s.find(sub) != npos; };
    if (has("UNIX")) return ftpstUNIX;
    if (has("BSD")) return ftpstBSD;
    if (has("SUNOS")) return ftpstSunOS;
    if (has("CLIX")) return ftpstClix;
    if (has("ULTRIX")) return ftpstULTRIX;
    if (has("MVS")) return ftpstMVS;
    if (has("QVT")) return ftpstQVT;
    if (has("NCSA")) return ftpstNCSA;
    if (has("WFTPD")) return ftpstWFTPD;
    if (has("WINDOWS_NT")) return ftpstMSFTP;
    if (has("CHAMELEON")) return ftpstChameleon;
    if (has("VMS")) return has("MULTINET") ? ftpstVmsMultinet : ftpstVmsUcx;
    if (has("VM")) return has("VPS") ? ftpstVMVPS : ftpstVM;
    return ftpstDefault;
}

bool ParseListLine(TMFtpServerType ServerType, std::string_view Line, TMFtpListEntry& Entry) {
    return ParseListLine(ServerType, Line, Entry, SystemListClock());
}

bool ParseListLine(TMFtpServerType ServerType, std::string_view Line, TMFtpListEntry& Entry,
                   const TFtpListClock& Clock) {
    Entry = TMFtpListEntry{};
    Line = StripLineEnd(Line);
    if (Line.empty()) return false;
    if (Line[0] == '+') return ParseEplfLine(Line, Entry);
    switch (ServerType) {
        case ftpstVmsMultinet:
        case ftpstVmsUcx: return ParseVmsLine(Line, Entry, Clock.Year);
        case ftpstVM: return ParseVmLine(Line, Entry, Clock.Year);
        case ftpstVMVPS: return ParseVmVpsLine(Line, Entry, Clock.Year);
        default: break;
    }
    const char kind = Line[0];
    if (kind == '-' || kind == 'f' || kind == 'd' || kind == 'l')
        return ParseUnixLine(ServerType, Line, Entry, Clock);
    if (IsDigit(kind)) return ParseDosLine(Line, Entry);
    return false;
}

bool ParseMlsdLine(std::string_view Line, TMFtpListEntry& Entry) {
    Entry = TMFtpListEntry{};
    Line = StripLineEnd(Line);
    if (IsMlstReplyLine(Line)) Line.remove_prefix(1);
    const size_t space = Line.find(' ');
    if (space == npos || space + 1 == Line.size()) return false;
    string_view facts = Line.substr(0, space);
    string_view type, size, modify, owner, group, linkTarget;
    while (!facts.empty()) {
        const size_t semicolon = facts.find(';');
        const string_view fact = facts.substr(0, semicolon);
        facts = semicolon == npos ? string_view() : facts.substr(semicolon + 1);
        const size_t equals = fact.find('=');
        if (equals == npos) continue;
        const string_view name = fact.substr(0, equals), value = fact.substr(equals + 1);
        if (EqualsNoCase(name, "type")) type = value;
        else if (EqualsNoCase(name, "size")) size = value;
        else if (EqualsNoCase(name, "modify")) modify = value;
        else if (EqualsNoCase(name, "perm")) Entry.Perm = value;
        else if (EqualsNoCase(name, "UNIX.mode")) Entry.Attrib = value;
        else if (EqualsNoCase(name, "UNIX.ownername")) owner = value;
        else if (EqualsNoCase(name, "UNIX.groupname")) group = value;
        else if (EqualsNoCase(name, "UNIX.owner") || EqualsNoCase(name, "UNIX.uid")) {
            if (owner.empty()) owner = value;
        } else if (EqualsNoCase(name, "UNIX.group") || EqualsNoCase(name, "UNIX.gid")) {
            if (group.empty()) group = value;
        }
    }
    const TMlsdType kind = type.empty() ? TMlsdType::File : MlsdTypeOf(type, linkTarget);
    if (kind == TMlsdType::NoEntry) return false;
    Entry.Name = Line.substr(space + 1);
    Entry.IsDir = kind == TMlsdType::Dir;
    Entry.IsLink = kind == TMlsdType::Link;
    if (!linkTarget.empty()) {
        Entry.SymLink = "-> " + std::string(linkTarget);
        // The same guess as for link lines of LIST, so both listings of a server agree.
        Entry.IsDir = linkTarget.find('.') == npos;
    }
    Entry.Owner = owner;
    Entry.Group = group;
    Entry.Size = size.empty() ? string_view("0") : size;
    if (!size.empty()) Entry.Bytes = ParseListSize(size);
    const auto time = MlsdTime(modify);
    Entry.Date = time ? FormatUtc(*time) : std::string(kNoDate);
    SetModify(Entry, {time, TFtpTimePrecision::Exact});
    return true;
}

std::string_view ListWord(std::string_view Line, int N) {
    if (N < 0) return {};
    size_t start = 0;
    for (int k = 0; k < N && start != npos; ++k) start = NextWordStart(Line, start);
    return WordAt(Line, start);
}

std::string NormalizeUnixDate(std::string_view Text, std::string_view Year) {
    const int month = MonthOf(Text);
    const size_t space = Text.find(' ');
    const size_t dayStart = space == npos ? npos : Text.find_first_not_of(' ', space);
    if (dayStart == npos) return std::string(kNoDate);
    const string_view day = Trim(Text.substr(dayStart, 2));
    const string_view rest = Text.substr(std::min(Text.size(), dayStart + 2));
    const string_view restTrimmed = Trim(rest);
    if (day.empty() || restTrimmed.empty()) return std::string(kNoDate);

    std::string result = month ? std::to_string(month) : std::string();
    result.append("/").append(day).append("/");
    if (rest.find(':') != npos) {
        string_view time = restTrimmed;
        if (time.size() == 5 && time[0] == '0') time.remove_prefix(1);
        result.append(Year).append(" ").append(time);
    } else {
        result.append(restTrimmed).append(" 00:00");
    }
    return result;
}

std::string NormalizeDosDate(std::string_view DateWord, std::string_view TimeWord) {
    std::string result(DateWord);
    if (result.size() > 2) result[2] = '/';
    if (result.size() > 5) result[5] = '/';
    result.append(" ").append(TimeWord.substr(0, 5)).append(" ");
    if (TimeWord.size() > 5) result.append(TimeWord.substr(5, 2));
    return result;
}

std::string NormalizeEplfDate(std::string_view Seconds) {
    const auto t = EpochSeconds(Seconds);
    return t ? FormatUtc(*t) : std::string(kNoDate);
}

std::optional<int64_t> ParseListSize(std::string_view Text) {
    if (Text.empty()) return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t v = 0;
    for (char c : Text) {
        if (!IsDigit(c)) return std::nullopt;
        const int digit = c - '0';
        if (v > (kMax - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

bool SafeListName(std::string_view Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    return std::none_of(Name.begin(), Name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == '/' || c == '\\';
    });
}
