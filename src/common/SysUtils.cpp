/*
 * Implements the byte-string helpers: ASCII-only case mapping, three-way comparisons, trimming,
 * substring search with Delphi-style 1-based results, hexadecimal output, integer parsing and a
 * UTF-8 check. The *Def and Try parsers share one routine, TryStrToInt64, so they accept exactly
 * the same text. Case-insensitive functions such as CompareText and PosText fold through
 * LoCaseChar, so bytes of 0x80 and above are compared unchanged.
 */
#include "common/SysUtils.h"

#include <cstdio>
#include <charconv>
#include <limits>

// Only 'a' to 'z' are mapped, so multi-byte UTF-8 sequences never change.
char UpCaseChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char LoCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpCaseChar(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LoCaseChar(c);
    return r;
}

int CompareStr(std::string_view a, std::string_view b) {
    int r = a.compare(b);
    // std::string_view::compare may return any negative or positive value; this narrows it to -1,
    // 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const char* pa = a.data();
    const char* pb = b.data();
    for (size_t i = 0; i < n; ++i) {
        // Names under one folder share long equal prefixes: skip equal bytes quickly.
        if (pa[i] == pb[i]) continue;
        // Bytes are compared as unsigned values after lower-casing, so "_" (0x5F) sorts before "b"
        // (0x62) even when the other string has "B".
        auto ca = static_cast<unsigned char>(LoCaseChar(pa[i]));
        auto cb = static_cast<unsigned char>(LoCaseChar(pb[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter one sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    // The length check lets strings of different lengths fail without a scan.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

// The unsigned cast keeps UTF-8 bytes (0x80 and above) from counting as blanks.
static bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsTrimmed(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsTrimmed(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string ShownText(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // For example, "a\tb" becomes the text a\x09b, and DEL becomes \x7F.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "lo" in "hello" gives 4; a 0 result covers both "absent" and an empty Sub.
size_t Pos(std::string_view sub, std::string_view s) {
    if (sub.empty()) return 0;
    size_t p = s.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

size_t PosText(std::string_view sub, std::string_view s) {
    return Pos(LowerCase(sub), LowerCase(s));
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// The do-while loop emits at least one digit, so a value of 0 gives "0"; IntToHex(255, 4) gives
// "00FF". Digits never truncate a longer result.
std::string IntToHex(uint64_t value, int digits) {
    static const char* hex = "0123456789ABCDEF";
    std::string r;
    do {
        r.insert(r.begin(), hex[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), '0');
    return r;
}

std::optional<int64_t> TryStrToInt64(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return std::nullopt;
    uint64_t magnitude = 0;
    // from_chars accepts no sign of its own, so text such as "--5" or "-+5" fails here.
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Hexadecimal text may spell any 64-bit pattern; decimal must fit the signed range.
    if (base == 16 && !negative) return static_cast<int64_t>(magnitude);
    constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > maxPos + 1) return std::nullopt;
        // The magnitude 9223372036854775808 cannot be negated as an int64_t, so with a minus sign
        // it maps straight to the minimum value.
        return magnitude == maxPos + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPos) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
    auto v = TryStrToInt64(s);
    return v ? *v : def;
}

int StrToIntDef(std::string_view s, int def) {
    auto v = TryStrToInt64(s);
    // Values outside the 32-bit range give the default rather than being truncated.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return def;
    return static_cast<int>(*v);
}

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The top bits of the lead byte give the sequence length (110xxxxx gives 2, 1110xxxx gives
        // 3, 11110xxx gives 4); a stray continuation byte or a byte of 0xF8 and above gives 0.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms.
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        // E0 followed by less than A0 is an overlong form; ED followed by A0 or more encodes a
        // surrogate, so "\xED\xA0\x80" is rejected.
        if (len == 3 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0))) return false;
        // F0 followed by less than 90 is an overlong form; lead bytes above F4, or F4 followed by
        // 90 or more, go beyond U+10FFFF.
        if (len == 4 && ((c == 0xF0 && p[i + 1] < 0x90) || c > 0xF4 || (c == 0xF4 && p[i + 1] >= 0x90))) return false;
        i += len;
    }
    return true;
}
