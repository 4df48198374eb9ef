/*
 * Converts between packed MS-DOS date-times, Unix seconds and the 24-byte file information record,
 * formats counter tags, and splits location text into scheme, path, name and extension for
 * TURLParts, the generic location kind. SetLocation parses a location and NormalizePath puts its
 * path in one canonical form. The listing accessors bind lazily to a section of the owner's
 * current store and keep names, records and comments in parallel lists. MapLocationCommon turns an
 * entry below a source root into a destination location, expanding tags in the destination text
 * and choosing the first free counter value. PartsClassFor picks the kind of location from its
 * scheme, and every operation the generic kind lacks raises ELocationError.
 */
#include "locations/URLParts.h"

#include "locations/BackupFileParts.h"
#include "locations/DirectoryParts.h"
#include "locations/FTPFileParts.h"
#include "locations/LocationOwner.h"
#include "locations/PBLFileParts.h"
#include "locations/ZipFileParts.h"

#include "common/EngineContract.h"
#include "common/QNMemIniFile.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <functional>
#include <sys/stat.h>

// --- MS-DOS date-times ---------------------------------------------------------------------

uint32_t PackDosDateTime(int year, int month, int day, int hour, int min, int sec) {
    // Years outside what the seven-bit year field can hold (1980 to 2107) clamp to the two limit
    // values instead of wrapping; month, day and time fields are packed unchecked.
    if (year < 1980) return DosTimeEarliest;
    if (year > 2107) return DosTimeLatest;
    // The date goes in the high half (year-1980 in bits 9-15, month in 5-8, day in 0-4) and the
    // time in the low half with seconds halved: 2024-03-15 10:30:45 packs date 44<<9|3<<5|15 =
    // 22639 and time 10<<11|30<<5|22 = 21462, and reads back as 10:30:44.
    uint32_t date = (uint32_t(year - 1980) << 9) | (uint32_t(month) << 5) | uint32_t(day);
    uint32_t time = (uint32_t(hour) << 11) | (uint32_t(min) << 5) | uint32_t(sec / 2);
    return (date << 16) | time;
}

namespace {

// A leap second 60 is held at 59 so the packed time stays within its minute.
uint32_t PackTm(const std::tm& t) {
    return PackDosDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                           t.tm_sec > 59 ? 59 : t.tm_sec);
}

// Unpacks into std::tm form, with years counted from 1900 (hence +80 for 1980), months from 0 and
// seconds doubled back; no field is checked.
std::tm FieldsOf(uint32_t dos) {
    std::tm t{};
    t.tm_year = int(dos >> 25) + 80;
    t.tm_mon = int((dos >> 21) & 15) - 1;
    t.tm_mday = int((dos >> 16) & 31);
    t.tm_hour = int((dos >> 11) & 31);
    t.tm_min = int((dos >> 5) & 63);
    t.tm_sec = int(dos & 31) * 2;
    return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the civil calendar
// arithmetic of UTC, without the C library's time zone machinery: every listed file and
// every compared record goes through these).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts a leap day at the year's end, so the day-of-year formula
    // needs no leap test; eras are 400-year cycles of 146097 days, and the final constant makes
    // 1970-01-01 zero: y=1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080 = 719468.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The formula is linear in d, so a day past the month's end (February 31) simply runs into the
    // next month.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse: it shifts to the same March-based era count, recovers year of era, day of year and
// month, then moves January and February into the following calendar year.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

uint32_t DosDateTimeFromUnix(int64_t seconds) {
    // Floor division keeps rest in 0..86399 for times before 1970: -1 gives day -1 and rest 86399,
    // that is 1969-12-31 23:59:59, which then clamps to DosTimeEarliest.
    const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    // Clamped here as well as in PackDosDateTime because a far year would not survive the
    // narrowing to int below.
    if (y < 1980) return DosTimeEarliest;
    if (y > 2107) return DosTimeLatest;
    return PackDosDateTime(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
                           static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                           static_cast<int>(rest % 60));
}

int64_t UnixFromDosDateTime(uint32_t dos) {
    // Zero stands for no time and maps to 0 in both directions.
    if (dos == 0) return 0;
    const unsigned month = (dos >> 21) & 15, day = (dos >> 16) & 31;
    // A month outside 1..12 or a day 0 cannot go through the month formula; days past the month's
    // end, hours up to 31 and minutes up to 63 are simply added on below.
    if (month < 1 || month > 12 || day < 1) {
        // Fields no clock writes: normalised as the C library does.
        std::tm t = FieldsOf(dos);
        return static_cast<int64_t>(::timegm(&t));
    }
    return DaysFromCivil(1980 + int64_t(dos >> 25), month, day) * 86400 + int64_t((dos >> 11) & 31) * 3600 +
           int64_t((dos >> 5) & 63) * 60 + int64_t(dos & 31) * 2;
}

// Reads the fields as local time; tm_isdst -1 lets mktime decide whether daylight saving applies
// on that date.
int64_t UnixFromLocalDosDateTime(uint32_t dos) {
    if (dos == 0) return 0;
    std::tm t = FieldsOf(dos);
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// Shows a UTC-packed time as local clock fields; when localtime_r fails, the input comes back
// unchanged.
uint32_t UtcToLocalDosTime(uint32_t dos) {
    if (dos == 0) return 0;
    std::time_t t = static_cast<std::time_t>(UnixFromDosDateTime(dos));
    std::tm l{};
    if (::localtime_r(&t, &l) == nullptr) return dos;
    return PackTm(l);
}

// The reverse of UtcToLocalDosTime, with the same fallback to the unchanged input.
uint32_t LocalToUtcDosTime(uint32_t dos) {
    if (dos == 0) return 0;
    std::time_t t = static_cast<std::time_t>(UnixFromLocalDosDateTime(dos));
    std::tm g{};
    if (::gmtime_r(&t, &g) == nullptr) return dos;
    return PackTm(g);
}

// Takes the packed fields as they stand, with no zone shift; fields TryEncodeDateTime refuses,
// such as month 0, give 0.
TDateTime DosDateTimeToDateTime(uint32_t dos) {
    if (dos == 0) return 0;
    std::tm t = FieldsOf(dos);
    auto dt = TryEncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                t.tm_sec, 0);
    return dt.value_or(0);
}

// --- Information record --------------------------------------------------------------------

namespace {

// Least significant byte first over the given byte count; GetLE reads them back the same way.
void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

// Reserved1 carries FineTimeFlag with the nanoseconds reduced modulo one second, and Reserved2
// only the low 32 bits of the Unix seconds; UnixSeconds rebuilds the high bits from Time.
void TFileInfoRec::SetFineTime(int64_t seconds, uint32_t nanoseconds) {
    Reserved1 = FineTimeFlag | (nanoseconds % 1000000000u);
    Reserved2 = static_cast<uint32_t>(static_cast<uint64_t>(seconds));
}

int64_t TFileInfoRec::UnixSeconds() const {
    const int64_t base = UnixFromDosDateTime(Time);
    // Without fine time only the two-second DOS value is known.
    if (!HasFineTime()) return base;
    // The seconds nearest to Time whose low 32 bits are Reserved2; a Time held at the
    // earliest (latest) value stands for every time before (after) it, and the seconds lie
    // that way up to 136 years.
    int64_t delta = static_cast<int32_t>(Reserved2 - static_cast<uint32_t>(static_cast<uint64_t>(base)));
    // Delta is the signed 32-bit gap between the stored low bits and Time's, so seconds five past
    // Time give 5; at the earliest limit a gap of 0 or 1 lies within that limit's own two-second
    // slot and stays, and any larger one is taken as a wrap from before the limit.
    if (Time == DosTimeEarliest && delta >= 2) delta -= int64_t(1) << 32;
    // At the latest limit a negative gap is taken as a wrap from after the limit.
    if (Time == DosTimeLatest && delta < 0) delta += int64_t(1) << 32;
    return base + delta;
}

namespace {

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Floor division by two: the two-second step of a time in seconds.
int64_t TwoSecondStep(int64_t seconds) { return seconds >= 0 ? seconds / 2 : (seconds - 1) / 2; }

}  // namespace

namespace {

// The comparison at the coarser step of the two, when one knows minutes or days only.
bool CompareAtStep(const TFileInfoRec& a, const TFileInfoRec& b, int& result) {
    // The larger TimeStep is the coarser one both records share; StepExact on both leaves the
    // comparison to the caller.
    const int step = std::max<int>(a.TimeStep(), b.TimeStep());
    if (step == TFileInfoRec::StepExact) return false;
    const int64_t unit = step == TFileInfoRec::StepDay ? 86400 : 60;
    // Floor division puts a time before 1970 in its own minute or day: with a 60 s unit, 10:30:59
    // and 10:30:00 compare equal, and -1 falls in unit -1, not 0.
    auto floorDiv = [unit](int64_t v) { return v >= 0 ? v / unit : (v - unit + 1) / unit; };
    result = Sign(floorDiv(a.UnixSeconds()) - floorDiv(b.UnixSeconds()));
    return true;
}

}  // namespace

int CompareExactTime(const TFileInfoRec& a, const TFileInfoRec& b) {
    if (int c; CompareAtStep(a, b, c)) return c;
    // Unless both have fine time, the packed DOS values are compared as integers, which is time
    // order because the year sits in the highest bits.
    if (!a.HasFineTime() || !b.HasFineTime()) return a.Time < b.Time ? -1 : a.Time > b.Time ? 1 : 0;
    // Seconds decide first; nanoseconds only break a tie.
    if (int c = Sign(a.UnixSeconds() - b.UnixSeconds())) return c;
    return Sign(int64_t(a.Nanoseconds()) - int64_t(b.Nanoseconds()));
}

int CompareCoarseTime(const TFileInfoRec& a, const TFileInfoRec& b) {
    if (int c; CompareAtStep(a, b, c)) return c;
    if (!a.HasFineTime() || !b.HasFineTime()) return a.Time < b.Time ? -1 : a.Time > b.Time ? 1 : 0;
    // Both fine times are reduced to the two-second step of the DOS field: 4 s and 5 s compare
    // equal, 5 s and 6 s do not.
    return Sign(TwoSecondStep(a.UnixSeconds()) - TwoSecondStep(b.UnixSeconds()));
}

// Little-endian layout: Time at 0, Reserved1 at 4, Size as eight bytes at 8, Attributes at 16,
// Reserved2 at 20; FromBytes reads the same offsets, and ToHex gives two hex digits per byte.
std::array<uint8_t, TFileInfoRec::ByteSize> TFileInfoRec::ToBytes() const {
    std::array<uint8_t, ByteSize> b{};
    PutLE(&b[0], Time, 4);
    PutLE(&b[4], Reserved1, 4);
    PutLE(&b[8], static_cast<uint64_t>(Size), 8);
    PutLE(&b[16], Attributes, 4);
    PutLE(&b[20], Reserved2, 4);
    return b;
}

TFileInfoRec TFileInfoRec::FromBytes(std::span<const uint8_t, ByteSize> b) {
    TFileInfoRec r;
    r.Time = uint32_t(GetLE(&b[0], 4));
    r.Reserved1 = uint32_t(GetLE(&b[4], 4));
    r.Size = static_cast<int64_t>(GetLE(&b[8], 8));
    r.Attributes = uint32_t(GetLE(&b[16], 4));
    r.Reserved2 = uint32_t(GetLE(&b[20], 4));
    return r;
}

std::string TFileInfoRec::ToHex() const {
    auto b = ToBytes();
    return BufferToHex(std::span<const uint8_t>(b));
}

std::optional<TFileInfoRec> TFileInfoRec::FromHex(std::string_view hex) {
    // A wrong length or any character HexDigit refuses rejects the whole text rather than giving a
    // partial record; each byte is read high digit first.
    if (hex.size() != HexSize) return std::nullopt;
    std::array<uint8_t, ByteSize> b{};
    for (size_t i = 0; i < ByteSize; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = uint8_t(hi * 16 + lo);
    }
    return FromBytes(b);
}

// --- Counter formats -----------------------------------------------------------------------

std::optional<std::string> FormatCounter(std::string_view f, int64_t value) {
    // Accepts one printf-style integer conversion: flags from "-+ #0", width and precision of at
    // most two digits each, then a conversion letter that ends the text; anything else gives
    // nullopt.
    size_t i = 0;
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    for (; i < f.size(); ++i) {
        char c = f[i];
        if (c == '-') minus = true;
        else if (c == '+') plus = true;
        else if (c == ' ') space = true;
        else if (c == '#') alt = true;
        else if (c == '0') zero = true;
        else break;
        // The check follows the flag at index i, so five flag characters pass (repeats included)
        // and a sixth refuses.
        if (i >= 5) return std::nullopt;  // more flag characters than there are flags
    }
    // Reads at most two digits; none leaves 0, so a bare "." means precision 0, as in printf.
    auto number = [&](int& out) {
        int digits = 0;
        out = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            if (++digits > 2) return false;
            out = out * 10 + (f[i] - '0');
            ++i;
        }
        return true;
    };
    int width = 0, precision = -1;
    if (!number(width)) return std::nullopt;
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (!number(precision)) return std::nullopt;
    }
    // The conversion letter must be the last character: "3dx" and an empty format both refuse.
    if (i + 1 != f.size()) return std::nullopt;
    char conv = f[i];
    bool isSigned = conv == 'd' || conv == 'i';
    int base = 10;
    if (conv == 'o') base = 8;
    else if (conv == 'x' || conv == 'X') base = 16;
    else if (!isSigned && conv != 'u') return std::nullopt;
    if (alt && base == 10) return std::nullopt;  // '#' means nothing for decimal conversions
    // A negative value has no unsigned form, so u, o, x and X refuse it.
    if (!isSigned && value < 0) return std::nullopt;

    // Negated in unsigned arithmetic, so the lowest int64 value does not overflow.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, end);
    if (conv == 'X')
        for (char& c : digits) c = char(std::toupper(static_cast<unsigned char>(c)));
    // As in printf, precision 0 prints nothing for zero, and a precision pads the digits with
    // zeros before any sign or prefix is added.
    if (precision == 0 && magnitude == 0) digits.clear();
    if (precision > 0 && int(digits.size()) < precision)
        digits.insert(0, size_t(precision) - digits.size(), '0');
    std::string prefix;
    if (isSigned) {
        if (value < 0) prefix = "-";
        else if (plus) prefix = "+";
        else if (space) prefix = " ";
    } else if (alt && base == 8) {
        // For octal, # makes the first digit a zero, counted among the digits and not added when
        // one is already there: "#.3o" of 8 gives "010".
        if (digits.empty() || digits[0] != '0') digits.insert(0, "0");
    } else if (alt && base == 16 && magnitude != 0) {
        // For hexadecimal, # adds 0x or 0X only to a non-zero value.
        prefix = conv == 'X' ? "0X" : "0x";
    }
    size_t len = prefix.size() + digits.size();
    // Width is a minimum only: "2d" of 123 stays "123".
    if (size_t(width) <= len) return prefix + digits;
    size_t pad = size_t(width) - len;
    if (minus) return prefix + digits + std::string(pad, ' ');
    // Zero padding goes between sign or prefix and digits, and only without a precision; "-"
    // outranks it: "05d" of -42 gives "-0042", "-5d" gives "-42  ".
    if (zero && precision < 0) return prefix + std::string(pad, '0') + digits;
    return std::string(pad, ' ') + prefix + digits;
}

// --- Location text -------------------------------------------------------------------------

std::string ExtractScheme(std::string_view location) {
    size_t i = 0;
    while (i < location.size() &&
           (std::isalnum(static_cast<unsigned char>(location[i])) || location[i] == '_'))
        ++i;
    if (i == 0 || location.substr(i, 3) != "://") return {};
    return std::string(location.substr(0, i + 3));
}

std::string CutVirtualPathTag(std::string_view location, std::string& text) {
    text.clear();
    // Only the first "<vpc:...>" tag is cut; without a closing ">" the location comes back whole
    // and text stays empty.
    size_t p = location.find("<vpc:");
    if (p == std::string_view::npos) return std::string(location);
    size_t q = location.find('>', p + 5);
    if (q == std::string_view::npos) return std::string(location);
    text = std::string(location.substr(p + 5, q - p - 5));
    return std::string(location.substr(0, p)) + std::string(location.substr(q + 1));
}

// --- TParts --------------------------------------------------------------------------------

TParts::TParts(TLocationOwner* owner) : Owner(owner ? owner : DefaultLocationOwner()) {}

TParts::~TParts() = default;

// --- TURLParts -----------------------------------------------------------------------------

TURLParts::TURLParts(TLocationOwner* owner) : TParts(owner) {}

std::unique_ptr<TURLParts> TURLParts::Create(TLocationOwner* owner) {
    return std::make_unique<TURLParts>(owner);
}

// Every character in SeparatorChars counts as a separator, so "/" and "\" can both be accepted
// while NormalizePath writes only one.
bool TURLParts::IsSeparatorChar(char c) const {
    return SeparatorChars().find(c) != std::string_view::npos;
}

std::string TURLParts::StripSeparators(std::string_view s) const {
    size_t n = s.size();
    while (n > 0 && IsSeparatorChar(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

void TURLParts::SetLocation(const std::string& location, const std::string& info,
                            const std::string& comment) {
    Location = location;
    // Drops the listing binding of the previous location; the next listing access rebinds to this
    // one.
    FListingStore = nullptr;
    std::string rest = CutVirtualPathTag(location, VirtualPath);
    Scheme = ExtractScheme(rest);
    rest.erase(0, Scheme.size());
    // Looked for after the virtual path tag is cut, so that tag alone does not count as a tag.
    HasTags = rest.find('<') != std::string::npos;

    // Path keeps its trailing separator and Name is what follows the last one; with no separator
    // the whole rest is the name.
    size_t sep = std::string::npos;
    for (size_t i = rest.size(); i > 0; --i)
        if (IsSeparatorChar(rest[i - 1])) {
            sep = i - 1;
            break;
        }
    if (sep == std::string::npos) {
        Path.clear();
        Name = rest;
    } else {
        Path = rest.substr(0, sep + 1);
        Name = rest.substr(sep + 1);
    }
    // Split at the last dot: "a.tar.gz" gives "a.tar" and ".gz", and ".profile" gives an empty
    // base name.
    size_t dot = Name.rfind('.');
    BaseName = dot == std::string::npos ? Name : Name.substr(0, dot);
    Extension = dot == std::string::npos ? std::string() : Name.substr(dot);

    Info = TFileInfoRec();
    InfoHex.clear();
    // Text of exactly HexSize characters is a record (bad hex gives an empty one); any other
    // non-empty text makes the owner look the entry up; empty text leaves Info and InfoHex empty.
    if (!info.empty()) {
        if (info.size() == TFileInfoRec::HexSize) {
            Info = TFileInfoRec::FromHex(info).value_or(TFileInfoRec());
        } else {
            Owner->FindOne(Scheme + Path + Name, Info);
        }
        // A folder's name moves into the path with a separator, so Name is empty for folders.
        if (Info.IsFolder() && !Name.empty()) {
            Path += Name + Separator;
            Name.clear();
            BaseName.clear();
            Extension.clear();
        }
        InfoHex = Info.ToHex();
    }
    NameHasWildcards = Name.find_first_of("*?") != std::string::npos;
    PathHasWildcards = Path.find_first_of("*?") != std::string::npos;
    Comment = comment;
    NormalizePath();
}

void TURLParts::NormalizePath() {
    IsSelfEntry = false;
    if (Path.empty()) return;
    // Each accepted separator becomes the first character of Separator, or "/" when Separator is
    // empty.
    const char sep = Separator.empty() ? '/' : Separator[0];
    std::string unified = Path;
    for (char& c : unified)
        if (IsSeparatorChar(c)) c = sep;
    // A leading pair of separators (the mark of a network path) survives; every other run
    // becomes one separator.
    size_t lead = 0;
    while (lead < unified.size() && unified[lead] == sep) ++lead;
    // At most two leading separators are kept: "\\server\share" becomes "//server/share/", and "/"
    // stays "/".
    std::string out(std::min<size_t>(lead, 2), sep);
    for (size_t k = lead; k < unified.size(); ++k) {
        if (unified[k] == sep && !out.empty() && out.back() == sep) continue;
        out += unified[k];
    }
    while (!out.empty() && out.back() == sep) out.pop_back();
    out += sep;
    // A whole component "." names the folder's own entry; "Mr." is an ordinary name.
    const std::string self = std::string(1, sep) + "." + sep;
    // Searching again from the same position removes chained components: "/a/././b/" becomes
    // "/a/b/", and the erase of "/." leaves the following separator in place.
    for (size_t p = out.find(self); p != std::string::npos; p = out.find(self, p)) {
        IsSelfEntry = true;
        out.erase(p, 2);
    }
    Path = out;
}

std::string TURLParts::GetLocation() {
    // Rebuilt from the parts, so the virtual path tag is left out; after BaseName or Extension
    // change, RebuildName has to run first for Name to match.
    Location = Scheme + Path + Name;
    return Location;
}

void TURLParts::RebuildName() { Name = BaseName + Extension; }

bool TURLParts::LocalFileExists() {
    // A name with an embedded NUL cannot reach the file system intact and counts as missing; lstat
    // does not follow a symbolic link, so a link counts as present and only a directory does not.
    std::string path = GetLocalFileName();
    struct stat st {};
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

std::string TURLParts::GetPathAndName() {
    // Path normally ends with a separator, so all of it is kept; BaseName and Extension are used
    // directly, so their edits show here without RebuildName.
    size_t n = Path.size();
    while (n > 0 && !IsSeparatorChar(Path[n - 1])) --n;
    return Path.substr(0, n) + BaseName + Extension;
}

std::string TURLParts::GetContainerPrefix() { return Scheme + Path; }

// Every operation below that the generic kind cannot perform raises this, naming itself and
// Location; none of them returns normally.
void TURLParts::NotSupported(const char* operation) {
    throw ELocationError(std::string("The operation ") + operation +
                         " is not available for the location \"" + Location + "\".");
}

std::string TURLParts::GetContainerPath() { NotSupported("GetContainerPath"); }
std::string TURLParts::GetLocalFileName() { NotSupported("GetLocalFileName"); }
bool TURLParts::Delete(bool) { NotSupported("Delete"); }
bool TURLParts::WriteFromStream(TStream&, const TFileInfoRec&) { NotSupported("WriteFromStream"); }
std::unique_ptr<TStream> TURLParts::OpenReadStream() { NotSupported("OpenReadStream"); }
bool TURLParts::FileExists() { NotSupported("FileExists"); }
bool TURLParts::ContainerExists() { NotSupported("ContainerExists"); }
int TURLParts::ForceContainerToExist() { NotSupported("ForceContainerToExist"); }
bool TURLParts::SetAttrib(uint32_t) { NotSupported("SetAttrib"); }
void TURLParts::CopyTo(TParts&, int, TCopyResult&) { NotSupported("CopyTo"); }
void TURLParts::URLMoveTo(TParts&, int, TCopyResult&) { NotSupported("URLMoveTo"); }
int TURLParts::RemoveEmptyFolders(TQNMemIniFile*, bool) { NotSupported("RemoveEmptyFolders"); }
bool TURLParts::SetDate(uint32_t) { NotSupported("SetDate"); }
std::string TURLParts::GetContainer() { NotSupported("GetContainer"); }
std::string TURLParts::MapLocation(TURLParts&, TURLParts&, bool, bool) {
    NotSupported("MapLocation");
}
int TURLParts::ListContents() { NotSupported("ListContents"); }

// Binds to the store that is current at this moment; later listing accesses stay on it until
// SetLocation or CopyFrom drops the binding.
void TURLParts::BindListing() {
    FListingStore = &Owner->CurrentStore();
    FListingName = ListingSectionName(*FListingStore, GetLocation());
}

bool TURLParts::BeginListing() {
    BindListing();
    // A non-empty name list means the location is already listed, and false tells the caller to
    // use it as it stands; otherwise the other three lists are emptied for a fresh listing.
    if (!Names().Empty()) return false;
    Infos().Clear();
    Comments().Clear();
    Stats().Clear();
    return true;
}

void TURLParts::AddListed(const std::string& name, const TFileInfoRec& info) {
    // Names, Infos and Comments grow together, so index i in each refers to the same entry.
    Names().Add(name);
    Infos().Add(info.ToHex());
    Comments().Add("");
}

void TURLParts::SetListingStats(int folders, int64_t sizeTotal, int files) {
    TQNStringList& stats = Stats();
    stats.Add("FolderCount=" + std::to_string(folders));
    stats.Add("FileSizeTotal=" + std::to_string(sizeTotal));
    stats.Add("FileCount=" + std::to_string(files));
}

std::string ListingSectionName(const TQNMemIniFile& store, const std::string& location) {
    // When the store holds a section for Location under a different spelling, the listing takes a
    // name extended by a marker and the hex of Location's bytes, so it gets a section of its own
    // instead of sharing that one.
    const std::string* stored = store.StoredSectionName(location);
    if (stored == nullptr || *stored == location) return location;
    return location + "\"Case " + BufferToHex(location.data(), location.size());
}

TQNStringList& TURLParts::ListingSection(const char* suffix) {
    // Binds lazily, so the list accessors work before any listing has begun.
    if (FListingStore == nullptr) BindListing();
    return FListingStore->GetSection(FListingName + suffix);
}

TQNStringList& TURLParts::Names() { return ListingSection(""); }
TQNStringList& TURLParts::Infos() { return ListingSection("\"FileInfo"); }
TQNStringList& TURLParts::Stats() { return ListingSection("\"Stats"); }
TQNStringList& TURLParts::Comments() { return ListingSection("\"Comment"); }

void TURLParts::CopyFrom(const TURLParts& other) {
    // Copies every part but Location and the listing binding: GetLocation rebuilds Location, and
    // the copy rebinds from its own parts on its next listing access.
    Owner = other.Owner;
    Temporary = other.Temporary;
    Separator = other.Separator;
    Scheme = other.Scheme;
    Path = other.Path;
    Name = other.Name;
    BaseName = other.BaseName;
    Extension = other.Extension;
    Info = other.Info;
    NameHasWildcards = other.NameHasWildcards;
    PathHasWildcards = other.PathHasWildcards;
    InfoHex = other.InfoHex;
    IsSelfEntry = other.IsSelfEntry;
    Comment = other.Comment;
    VirtualPath = other.VirtualPath;
    HasTags = other.HasTags;
    FListingStore = nullptr;
}

void TURLParts::LogCopy(TParts& dest, int mode) {
    // Mode 1 logs "Copied" and any other "Backed up"; the last argument is true for every non-zero
    // mode.
    Owner->ShowStatus(std::string(mode == 1 ? "Copied" : "Backed up") + " " + GetLocation() +
                          " to " + dest.GetLocation(),
                      mode, mode != 0);
}

// --- Destination mapping -------------------------------------------------------------------

namespace {

// Replaces "<" Open ARG ">" by Replace(ARG) (every one, or the first); a tag for which
// Replace gives nullopt stays. Replaced text is never scanned again.
void ReplaceTags(std::string& text, std::string_view open,
                 const std::function<std::optional<std::string>(const std::string&)>& replace,
                 bool all) {
    // Pos moves past each replacement or kept tag, so text inserted by Replace is never searched;
    // an opening with no ">" after it ends the whole scan.
    size_t pos = 0;
    for (;;) {
        size_t p = text.find(open, pos);
        if (p == std::string::npos) return;
        size_t q = text.find('>', p + open.size());
        if (q == std::string::npos) return;
        std::optional<std::string> r = replace(text.substr(p + open.size(), q - p - open.size()));
        if (!r) {
            pos = q + 1;
            continue;
        }
        text.replace(p, q - p + 1, *r);
        pos = p + r->size();
        if (!all) return;
    }
}

}  // namespace

std::string TURLParts::ExpandEntryTags(std::string text, bool forSubstitution) {
    // In a substitution template "$" introduces a group: what the tags insert keeps its
    // "$" as text.
    auto put = [forSubstitution](std::string value) {
        // Outside a substitution the value is used as it stands; inside one each "$" is doubled,
        // so "a$1" is inserted as "a$$1".
        if (!forSubstitution) return value;
        std::string quoted;
        for (char c : value) {
            if (c == '$') quoted += '$';
            quoted += c;
        }
        return quoted;
    };
    ReplaceTags(
        text, "<dtn:",
        [&](const std::string& fmt) { return put(FormatDateTime(fmt, Owner->CurrentTime())); },
        true);
    ReplaceTags(
        text, "<dtf:",
        [&](const std::string& fmt) -> std::optional<std::string> {
            // A record with no time keeps its <dtf:> tag unexpanded; otherwise its UTC time is
            // shown on the local clock.
            if (Info.Time == 0) return std::nullopt;
            return put(FormatDateTime(fmt, DosDateTimeToDateTime(UtcToLocalDosTime(Info.Time))));
        },
        true);
    // The name tags ignore their argument and replace only their first occurrence, while both date
    // tags replace every one.
    ReplaceTags(text, "<file:", [&](const std::string&) { return put(Name); }, false);
    ReplaceTags(text, "<filebase:", [&](const std::string&) { return put(BaseName); }, false);
    ReplaceTags(text, "<ext:", [&](const std::string&) { return put(Extension); }, false);
    return text;
}

std::string TURLParts::MapLocationCommon(TURLParts& sourceRoot, TURLParts& destRoot,
                                         bool nameOnly, bool afterRoot) {
    // Every mapped entry must start with Root; nameFromDest is true when the destination names a
    // file, whose name then replaces this entry's name.
    const std::string root = sourceRoot.Scheme + sourceRoot.GetContainer();
    const bool nameFromDest = !destRoot.Name.empty() && !destRoot.Info.IsFolder();

    // The part below the roots that comes from this entry is used as it stands (names
    // from outside never act as tags); the destination root's text carries the tags.
    std::string literal, tail;
    // afterRoot takes what ExtractPathAfterRoot gives for this location; nameOnly takes only its
    // last component, ignoring trailing separators.
    if (afterRoot) {
        literal = ExtractPathAfterRoot(GetLocation());
    } else if (nameOnly) {
        std::string s = StripSeparators(GetLocation());
        size_t n = s.size();
        while (n > 0 && !IsSeparatorChar(s[n - 1])) --n;
        literal = s.substr(n);
    } else {
        std::string full = GetContainerPrefix() + VirtualPath;
        // The entry's container must start with Root followed by a separator: with Root "/src",
        // "/src/a/" gives "a/", while "/srcx/" and "/src" itself raise ELocationError.
        if (full.size() < root.size() + 1 || full.compare(0, root.size(), root) != 0 ||
            !IsSeparatorChar(full[root.size()]))
            throw ELocationError("Cannot map \"" + GetLocation() + "\": it is not below \"" +
                                 root + "\".");
        literal = full.substr(root.size() + 1);
        if (nameFromDest) tail = destRoot.Name;
        else literal += Name;
    }

    // Refuses a relative part that starts with a separator, has a whole ".." component or holds a
    // NUL, so the mapped location cannot leave the destination; "a..b" is an ordinary name.
    auto checkRelative = [&](const std::string& rel) {
        bool bad = !rel.empty() && IsSeparatorChar(rel[0]);
        size_t start = 0;
        for (size_t i = 0; i <= rel.size() && !bad; ++i) {
            if (i == rel.size() || IsSeparatorChar(rel[i])) {
                if (rel.compare(start, i - start, "..") == 0 && i - start == 2) bad = true;
                start = i + 1;
            }
        }
        if (bad || rel.find('\0') != std::string::npos)
            throw ELocationError("Cannot map \"" + GetLocation() + "\" into \"" +
                                 destRoot.GetContainerPrefix() + "\": the relative path \"" +
                                 rel + "\" would leave the destination folder.");
    };
    checkRelative(literal);

    // Only destination text is tag-expanded; the relative part is checked once alone and again
    // with the expanded tail, since expansion inserts the entry's own text.
    std::string prefix = ExpandEntryTags(destRoot.GetContainerPrefix());
    tail = ExpandEntryTags(tail);
    checkRelative(literal + tail);

    std::string result = prefix + literal + tail;
    // The first counter tag: the lowest number from 1 on whose location is free.
    size_t tagPos = prefix.find("<#");
    // The counter tag is sought in the expanded prefix, then in the tail, never in the literal
    // part; a tail position is shifted to where the tail sits in result.
    if (tagPos == std::string::npos && (tagPos = tail.find("<#")) != std::string::npos)
        tagPos += prefix.size() + literal.size();
    size_t tagEnd = tagPos == std::string::npos ? tagPos : result.find('>', tagPos + 2);
    if (tagEnd != std::string::npos) {
        std::string fmt = result.substr(tagPos + 2, tagEnd - tagPos - 2);
        // The format is checked once with 1 before the search, so a bad format raises at once
        // instead of being tried a million times.
        if (!FormatCounter(fmt, 1))
            throw ELocationError("The counter tag \"<#" + fmt +
                                 ">\" is refused: a counter format is flags, width, precision "
                                 "and one of d, i, u, o, x, X.");
        std::string before = result.substr(0, tagPos), after = result.substr(tagEnd + 1);
        const int limit = 1000000;
        int k = 1;
        // Tries 1, 2 and so on up to a million and takes the first location the owner reports
        // absent: a tail "log<#03d>.txt" tries log001.txt, then log002.txt.
        for (; k <= limit; ++k) {
            std::string candidate = before + *FormatCounter(fmt, k) + after;
            if (!Owner->EntryExists(candidate)) {
                result = candidate;
                break;
            }
        }
        if (k > limit)
            throw ELocationError("No free counter value for \"" + result + "\".");
    }
    return result;
}

// --- Kinds ---------------------------------------------------------------------------------

namespace {

// Word ends with Prefix followed by at least MinDigits digits.
bool EndsWithPrefixAndDigits(std::string_view word, std::string_view prefix, size_t minDigits) {
    // Counts the trailing digits, then requires Prefix just before them: "ftp", "sftp" and "ftp2"
    // match "ftp" with no digits needed, "pb12" matches "pb" with at least one, and "pb" alone
    // does not.
    size_t e = word.size();
    while (e > 0 && std::isdigit(static_cast<unsigned char>(word[e - 1]))) --e;
    return word.size() - e >= minDigits && e >= prefix.size() &&
           word.substr(e - prefix.size(), prefix.size()) == prefix;
}

}  // namespace

TPartsClass PartsClassFor(std::string_view location) {
    std::string vpc;
    std::string scheme = ExtractScheme(CutVirtualPathTag(location, vpc));
    // The scheme is read after the virtual path tag is cut; text with no scheme is a directory
    // path.
    if (scheme.empty()) return &TDirectoryParts::Create;
    // The scheme word is compared in lower case without its "://"; a scheme not recognised here
    // gets the generic TURLParts, whose unsupported operations raise ELocationError.
    std::string word = LowerCase(std::string_view(scheme).substr(0, scheme.size() - 3));
    if (EndsWithPrefixAndDigits(word, "ftp", 0) || word == "ftps") return &TFTPFileParts::Create;
    if (word == "zip") return &TZipFileParts::Create;
    if (EndsWithPrefixAndDigits(word, "pb", 1)) return &TPBLFileParts::Create;
    return &TURLParts::Create;
}

std::unique_ptr<TURLParts> CreateParts(TLocationOwner* owner, const std::string& location,
                                       const std::string& info, const std::string& comment) {
    // Creates the kind chosen for the location's scheme, then parses the location, record text and
    // comment into it.
    std::unique_ptr<TURLParts> parts = PartsClassFor(location)(owner);
    parts->SetLocation(location, info, comment);
    return parts;
}
