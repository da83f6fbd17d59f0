/*
 * A pull-style JSON reader over one in-memory text, plus the builders of the error messages its
 * callers see. The caller drives it: `read_string`, `read_u32`/`read_u64`/`read_usize`,
 * `read_null`, `read_unit` and `read_string_or_integer` take one value, while arrays and objects
 * are walked with `has_next_element`, or with `has_next_key`, `read_key` and `read_colon`, and are
 * ended with `close_array` or `close_object`. `skip_value` passes over any value, and `finish`
 * checks what follows the top-level value. All steps share the cursor `pos_`, which each one
 * advances past what it consumed, and the nesting counter `depth_`, which is bounded by
 * `max_depth`. Errors made without a position are placed later by `locate` from `pos_`, as a line
 * and a byte column worked out from the text before that index.
 */
#include "feed/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace mb {

namespace {

// The message texts used by the steps below. Callers see them verbatim in `JsonError::message`.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view key_must_be_string = "key must be a string";

// ASCII digits only. Bytes of 0x80 and above are never digits.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> string_stops = [] {
    // Every byte below 0x20, plus the quote and the backslash. All other bytes, including every
    // byte of 0x80 and above, pass the fast scan, so UTF-8 is checked once per string after its
    // closing quote.
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}();

// The -1 for a non-hex byte is what `decode_hex_escape` tests to reject the escape.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes `cp` as one to four bytes. Callers pass at most U+10FFFF and no lone surrogate. Example:
// U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text) {
    // Walks the text one sequence at a time and returns false at the first lead byte, continuation
    // byte or length that breaks the rules. An empty text is valid.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Plain ASCII is by far the common case: take it eight bytes at a time.
        while (end - p >= 8) {
            // memcpy avoids an unaligned read. The mask has the same bit in every byte, so byte
            // order does not matter: any byte with its high bit set stops the fast loop.
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            ++p;
            continue;
        }
        // The allowed range of the second byte depends on the lead byte. C0 and C1 are refused as
        // overlong leads. After E0 the second byte must be at least A0 (no overlong three-byte
        // form). After ED it must be at most 9F (no surrogates). After F0 it must be at least 90,
        // and after F4 at most 8F (the cap at U+10FFFF). Leads from F5 up, and stray continuation
        // bytes, fall to `return false`.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
        else if (b0 == 0xE0) { length = 3; low = 0xA0; }
        else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) length = 3;
        else if (b0 == 0xED) { length = 3; high = 0x9F; }
        else if (b0 == 0xF0) { length = 4; low = 0x90; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
        else if (b0 == 0xF4) { length = 4; high = 0x8F; }
        else return false;
        // A sequence cut short by the end of the text is invalid.
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += length;
    }
    return true;
}

// Decodes one code point of well-formed UTF-8 at `i`, advancing it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    // The length is read from the lead byte alone, so the input must already be valid UTF-8.
    // Example: C3 A9 gives length 2 and cp = 0x03<<6 | 0x29 = 0xE9.
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // This guard keeps the reads inside the text even if a truncated sequence gets here.
    if (i + length > text.size()) length = 1;  // not reached for checked text
    std::uint32_t cp = length == 1 ? b0 : length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return cp;
}

}  // namespace

// --- errors ------------------------------------------------------------------

std::string JsonError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

JsonError json_failure(std::string message) { return JsonError{std::move(message), 0, 0}; }

JsonError invalid_type(std::string_view found, std::string_view expecting) {
    return json_failure(fmt::format("invalid type: {}, expected {}", found, expecting));
}

JsonError invalid_value(std::string_view found, std::string_view expecting) {
    return json_failure(fmt::format("invalid value: {}, expected {}", found, expecting));
}

JsonError invalid_length(std::size_t length, std::string_view expecting) {
    return json_failure(fmt::format("invalid length {}, expected {}", length, expecting));
}

// Lists the names for a message. One name gives "`a`", two give "`a` or `b`", three or more give
// "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// An empty field list gets its own wording, so `one_of` never sees an empty span from here.
JsonError unknown_field_error(std::string_view key, std::span<const std::string_view> fields) {
    if (fields.empty()) return json_failure(fmt::format("unknown field `{}`, there are no fields", key));
    return json_failure(fmt::format("unknown field `{}`, expected {}", key, one_of(fields)));
}

JsonError duplicate_field_error(std::string_view name) {
    return json_failure(fmt::format("duplicate field `{}`", name));
}

JsonError missing_field_error(std::string_view name) { return json_failure(fmt::format("missing field `{}`", name)); }

// Quotes a decoded string for an error message. It expects valid UTF-8, as `parse_string_body`
// returns. 9 is the 8 bytes of the prefix plus the closing quote.
std::string found_string(std::string_view text) {
    std::string out = "string \"";
    out.reserve(text.size() + 9);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\u{{{:x}}}", cp);
                else append_utf8(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string found_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
// Floats in messages use the short layout below, so 100 reads as "100.0" rather than "1e2".
std::string found_float(double value) { return fmt::format("floating point `{}`", shortest_float_text(value)); }

// Examples traced through the branches below. 100 becomes "1e+02", with digits "1", kk 3 and k 2,
// giving "100.0". 123.45 has kk 3 and k -2, giving "123.45". 0.001 has kk -2, giving "0.001". 1e-6
// has kk -5, giving "1e-6". 1e20 has kk 21, giving "1e20".
std::string shortest_float_text(double value) {
    if (value != value) return "NaN";
    if (value == std::numeric_limits<double>::infinity()) return "inf";
    if (value == -std::numeric_limits<double>::infinity()) return "-inf";
    // Shortest round-trip digits and their exponent, then laid out as plain
    // decimals while that stays short, else as d.ddde±x.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    // The '+' is stepped over because integer `from_chars` accepts a leading '-' but not a '+'.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
    // Zero prints as "0e+00", so both signs of zero end here as "0.0" or "-0.0".
    if (digits == "0") return out + "0.0";
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // value = digits * 10^k
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

JsonError JsonReader::error_at(std::size_t index, std::string_view message) const {
    const std::string_view before = input_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    // Only newlines before `line_start` are counted, so the newline that begins the line is
    // counted once.
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    return JsonError{std::string(message), line, index - line_start};
}

// Used after a byte has been consumed, so the column names the byte just read.
JsonError JsonReader::error_here(std::string_view message) const { return error_at(pos_, message); }

// Used before the byte at `pos_` is consumed, so the column names that byte. It is clamped so an
// error at the end of the input stays inside the text.
JsonError JsonReader::error_ahead(std::string_view message) const {
    return error_at(std::min(input_.size(), pos_ + 1), message);
}

// An error that already carries a line is kept as it is. Otherwise it is placed where the reader
// now stands.
JsonError JsonReader::locate(JsonError error) const {
    if (error.placed()) return error;
    return error_here(error.message);
}

// --- bytes and literals ------------------------------------------------------

std::optional<unsigned char> JsonReader::peek_after_whitespace() {
    // Consumes only JSON's four white-space bytes and returns the next byte without consuming it.
    // At the end of the input it returns none.
    while (pos_ < input_.size()) {
        const auto c = static_cast<unsigned char>(input_[pos_]);
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

// Matches the rest of a literal whose first letter the caller has consumed. `pos_` moves past a
// wrong byte before the error, so the column names that byte.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ == input_.size()) return std::unexpected(error_here(eof_value));
        if (input_[pos_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// --- strings -----------------------------------------------------------------

JsonResult<std::string_view> JsonReader::parse_string_body() {
    // Expects `pos_` just past the opening quote and leaves it just past the closing quote. With
    // no escape, the result is a view into the input. Once an escape appears, raw runs and decoded
    // escapes are gathered in `scratch_`, and the view points there; it stays valid only until the
    // next string that has an escape clears `scratch_`.
    const std::size_t size = input_.size();
    std::size_t start = pos_;
    bool copied = false;
    for (;;) {
        while (pos_ < size && !string_stops[static_cast<unsigned char>(input_[pos_])]) ++pos_;
        // The end of the input before a closing quote; this includes a backslash as the last byte,
        // handled in `parse_escape`.
        if (pos_ == size) return std::unexpected(error_here(eof_string));
        const char c = input_[pos_];
        if (c == '"') {
            std::string_view text;
            if (copied) {
                // The final raw run after the last escape.
                scratch_.append(input_.substr(start, pos_ - start));
                text = scratch_;
            } else {
                text = input_.substr(start, pos_ - start);
            }
            ++pos_;
            // Decoded escapes are valid UTF-8 by construction, so this check catches bad bytes in
            // the raw runs. The error is placed after the closing quote.
            if (!is_valid_utf8(text)) return std::unexpected(error_here(invalid_code_point));
            return text;
        }
        if (c == '\\') {
            // `scratch_` is cleared only at the first escape of this string, so nothing from an
            // earlier string remains in it.
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(input_.substr(start, pos_ - start));
            ++pos_;
            if (auto escape = parse_escape(); !escape) return std::unexpected(std::move(escape.error()));
            start = pos_;
            continue;
        }
        // The control byte is consumed first, so the column names it.
        ++pos_;
        return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

// Called with `pos_` just past the backslash. It appends the decoded byte or bytes to `scratch_`.
JsonResult<void> JsonReader::parse_escape() {
    if (pos_ == input_.size()) return std::unexpected(error_here(eof_string));
    switch (input_[pos_++]) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': return parse_unicode_escape();
        default: return std::unexpected(error_here(invalid_escape));
    }
    return {};
}

JsonResult<std::uint16_t> JsonReader::decode_hex_escape() {
    // With fewer than four bytes left, the cursor moves to the end and the error reads as an
    // unfinished string.
    if (input_.size() - pos_ < 4) {
        pos_ = input_.size();
        return std::unexpected(error_here(eof_string));
    }
    int value = 0;
    bool valid = true;
    // All four bytes are read before the check, so a bad digit is reported after the fourth byte.
    // The `& 0xF` only keeps -1 from spreading; the result is then discarded.
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(static_cast<unsigned char>(input_[pos_ + i]));
        if (digit < 0) valid = false;
        value = value << 4 | (digit & 0xF);
    }
    pos_ += 4;
    if (!valid) return std::unexpected(error_here(invalid_escape));
    return static_cast<std::uint16_t>(value);
}

JsonResult<void> JsonReader::parse_unicode_escape() {
    constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
    constexpr std::string_view unexpected_end = "unexpected end of hex escape";
    auto first = decode_hex_escape();
    if (!first) return std::unexpected(std::move(first.error()));
    const std::uint16_t n1 = *first;
    // A trailing surrogate may not come first.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error_here(lone_surrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(scratch_, n1);
        return {};
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        if (pos_ == input_.size()) return std::unexpected(error_here(eof_string));
        if (input_[pos_++] != expected) return std::unexpected(error_here(unexpected_end));
    }
    auto second = decode_hex_escape();
    if (!second) return std::unexpected(std::move(second.error()));
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error_here(lone_surrogate));
    append_utf8(scratch_, ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00u)) + 0x10000u);
    return {};
}

// Anything other than a string is consumed through `invalid_type_ahead`, so the message can name
// what was found.
JsonResult<std::string_view> JsonReader::read_string() {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_value));
    if (*next != '"') return std::unexpected(invalid_type_ahead("a string"));
    ++pos_;
    return parse_string_body();
}

// --- numbers -----------------------------------------------------------------

JsonResult<JsonReader::Number> JsonReader::parse_number(bool positive) {
    // Expects `pos_` at the first digit, with a '-' already consumed when `positive` is false;
    // `start` steps back over it so the float text includes the sign. Whole numbers that fit 64
    // bits come back as Unsigned or Negative, and everything else as Float.
    const std::size_t size = input_.size();
    const std::size_t start = positive ? pos_ : pos_ - 1;
    auto digit_ahead = [&] { return pos_ < size && is_digit(static_cast<unsigned char>(input_[pos_])); };

    if (pos_ == size) return std::unexpected(error_here(eof_value));
    const auto lead = static_cast<unsigned char>(input_[pos_++]);
    std::uint64_t significand = 0;
    bool is_float = false;
    bool nonzero = false;
    std::int64_t integer_digits = 0;  // without leading zeros
    std::int64_t fraction_zeros = 0;  // zeros after the point before the first other digit
    if (lead == '0') {
        // A leading zero may not be followed by a digit, so "01" is refused at the '1'.
        if (digit_ahead()) return std::unexpected(error_ahead(invalid_number));
    } else if (is_digit(lead)) {
        significand = lead - '0';
        nonzero = true;
        integer_digits = 1;
        while (digit_ahead()) {
            const unsigned digit = static_cast<unsigned char>(input_[pos_]) - '0';
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            // max/10 is 1844674407370955161 and max%10 is 5. So "18446744073709551615" still fits,
            // while "18446744073709551616" switches to float. Later digits are only counted.
            if (!is_float && (significand > max / 10 || (significand == max / 10 && digit > max % 10))) is_float = true;
            if (!is_float) significand = significand * 10 + digit;
            ++integer_digits;
            ++pos_;
        }
    } else {
        return std::unexpected(error_here(invalid_number));
    }

    if (pos_ < size && input_[pos_] == '.') {
        ++pos_;
        is_float = true;
        const std::size_t fraction_start = pos_;
        while (digit_ahead()) {
            // Zeros are counted only while no nonzero digit has appeared anywhere. For "0.0012",
            // `integer_digits` is 0 (the lead zero is not counted) and `fraction_zeros` is 2.
            if (input_[pos_] != '0') nonzero = true;
            else if (!nonzero) ++fraction_zeros;
            ++pos_;
        }
        // A point with no digit after it, as in "1.", is refused. At the end of the input it is
        // reported as an unfinished value.
        if (pos_ == fraction_start)
            return std::unexpected(error_ahead(pos_ < size ? invalid_number : eof_value));
    }

    std::int64_t exponent = 0;
    if (pos_ < size && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        ++pos_;
        is_float = true;
        bool positive_exponent = true;
        if (pos_ < size && (input_[pos_] == '+' || input_[pos_] == '-')) positive_exponent = input_[pos_++] == '+';
        if (pos_ == size) return std::unexpected(error_here(eof_value));
        const auto first = static_cast<unsigned char>(input_[pos_++]);
        if (!is_digit(first)) return std::unexpected(error_here(invalid_number));
        // The exponent is kept in 32 bits, and longer exponents are settled just below without
        // being converted.
        std::int32_t magnitude = first - '0';
        while (digit_ahead()) {
            const int digit = input_[pos_++] - '0';
            constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
            // The rest of the exponent is consumed so that the cursor ends after the number. A
            // zero significand, or a negative exponent, gives a signed zero. Example:
            // "1e-99999999999" is 0.0, and "1e99999999999" is out of range.
            if (magnitude > max / 10 || (magnitude == max / 10 && digit > max % 10)) {
                // An exponent past 32 bits: infinite unless the value is 0 or shrinks.
                if (nonzero && positive_exponent) return std::unexpected(error_here(number_out_of_range));
                while (digit_ahead()) ++pos_;
                Number zero;
                zero.kind = Number::Kind::Float;
                zero.float_value = positive ? 0.0 : -0.0;
                return zero;
            }
            magnitude = magnitude * 10 + digit;
        }
        exponent = positive_exponent ? magnitude : -static_cast<std::int64_t>(magnitude);
    }

    Number number;
    if (!is_float) {
        if (positive) {
            number.unsigned_value = significand;
        } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
            // -0 and whole numbers below the signed range are read as floating point.
            number.kind = Number::Kind::Float;
            number.float_value = -static_cast<double>(significand);
        } else {
            number.kind = Number::Kind::Negative;
            // The unsigned subtraction wraps, and the cast gives the negative value. Example: 2^63
            // becomes INT64_MIN.
            number.negative_value = static_cast<std::int64_t>(0 - significand);
        }
        return number;
    }

    number.kind = Number::Kind::Float;
    // JSON number syntax is a subset of what `from_chars` accepts for doubles, so the whole text
    // should parse.
    const std::string_view text = input_.substr(start, pos_ - start);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range one way or the other; the decimal exponent of the first
        // significant digit says which.
        const std::int64_t magnitude = (integer_digits > 0 ? integer_digits : -fraction_zeros) + exponent;
        if (nonzero && magnitude > 0) return std::unexpected(error_here(number_out_of_range));
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(error_here(invalid_number));  // not reached: the text was checked above
    } else if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity()) {
        return std::unexpected(error_here(number_out_of_range));
    }
    number.float_value = value;
    return number;
}

// Reads one number token. A negative number, or one above `max`, gives an "invalid value" error; a
// float gives an "invalid type" error. All of these are placed after the number. Example:
// "4294967296" for u32 gives "invalid value: integer `4294967296`, expected u32".
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expecting) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_value));
    bool positive = true;
    if (*next == '-') {
        ++pos_;
        positive = false;
    } else if (!is_digit(*next)) {
        // A token that is not a number is consumed whole by `invalid_type_ahead` so that it can be
        // named.
        return std::unexpected(invalid_type_ahead(expecting));
    }
    auto number = parse_number(positive);
    if (!number) return std::unexpected(std::move(number.error()));
    switch (number->kind) {
        case Number::Kind::Unsigned:
            if (number->unsigned_value > max)
                return std::unexpected(error_here(invalid_value(found_integer(number->unsigned_value), expecting).message));
            return number->unsigned_value;
        case Number::Kind::Negative:
            return std::unexpected(error_here(invalid_value(found_integer(number->negative_value), expecting).message));
        case Number::Kind::Float: break;
    }
    return std::unexpected(error_here(invalid_type(found_float(number->float_value), expecting).message));
}

JsonResult<std::uint32_t> JsonReader::read_u32() {
    auto value = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) return std::unexpected(std::move(value.error()));
    // `read_unsigned` already refused values above the u32 maximum, so the cast keeps the value.
    return static_cast<std::uint32_t>(*value);
}

JsonResult<std::uint64_t> JsonReader::read_u64() { return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"); }

JsonResult<std::size_t> JsonReader::read_usize() {
    auto value = read_unsigned(std::numeric_limits<std::size_t>::max(), "usize");
    if (!value) return std::unexpected(std::move(value.error()));
    return static_cast<std::size_t>(*value);
}

// --- other values ------------------------------------------------------------

JsonResult<bool> JsonReader::read_null() {
    // It never fails on a non-null. If the next byte is not 'n' (including the end of the input),
    // it returns false and consumes only white space, leaving the value for the caller. It returns
    // true after "null".
    const auto next = peek_after_whitespace();
    if (next != 'n') return false;
    ++pos_;
    if (auto rest = parse_ident("ull"); !rest) return std::unexpected(std::move(rest.error()));
    return true;
}

// Unlike `read_null`, anything but null is an error here, with the value found consumed and named.
JsonResult<void> JsonReader::read_unit() {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_value));
    if (*next != 'n') return std::unexpected(invalid_type_ahead("unit"));
    ++pos_;
    return parse_ident("ull");
}

// Accepts a string, which follows the same view lifetime as `parse_string_body`, or a whole number
// of either sign. A float is refused after being consumed.
JsonResult<StringOrInteger> JsonReader::read_string_or_integer(std::string_view expecting) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_value));
    const unsigned char c = *next;
    if (c == '"') {
        ++pos_;
        auto text = parse_string_body();
        if (!text) return std::unexpected(std::move(text.error()));
        return StringOrInteger{*text};
    }
    if (c == '-' || is_digit(c)) {
        if (c == '-') ++pos_;
        auto number = parse_number(c != '-');
        if (!number) return std::unexpected(std::move(number.error()));
        switch (number->kind) {
            case Number::Kind::Unsigned: return StringOrInteger{number->unsigned_value};
            case Number::Kind::Negative: return StringOrInteger{number->negative_value};
            case Number::Kind::Float: break;
        }
        return std::unexpected(error_here(invalid_type(found_float(number->float_value), expecting).message));
    }
    // The bracket is consumed and counted against the depth limit first. The closer then consumes
    // a closing byte that follows directly, but the refusal is what is returned, placed by
    // `locate` at the cursor. Example: for "[]", the error is placed after ']'. For "[1]", it is
    // placed after '[' and the '1' is left unread.
    if (c == '[' || c == '{') {
        // The container is refused on sight; only its closing byte, when it
        // follows at once, is taken with it.
        if (auto entered = enter_nested(); !entered) return std::unexpected(std::move(entered.error()));
        leave_nested();
        JsonResult<void> refused = std::unexpected(invalid_type(c == '[' ? "sequence" : "map", expecting));
        auto closed = c == '[' ? close_array(std::move(refused)) : close_object(std::move(refused));
        return std::unexpected(std::move(closed.error()));
    }
    return std::unexpected(invalid_type_ahead(expecting));
}

// Consumes the offending literal, string or number so that the message can name it, and places the
// error after it. Brackets are named but not consumed. If reading the value itself fails, that
// error is returned instead. At the end of the input, c is 0, which falls to "expected value".
JsonError JsonReader::invalid_type_ahead(std::string_view expecting) {
    const unsigned char c = pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : 0;
    std::string found;
    switch (c) {
        case 'n':
            ++pos_;
            if (auto rest = parse_ident("ull"); !rest) return std::move(rest.error());
            found = "null";
            break;
        case 't':
            ++pos_;
            if (auto rest = parse_ident("rue"); !rest) return std::move(rest.error());
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (auto rest = parse_ident("alse"); !rest) return std::move(rest.error());
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            auto text = parse_string_body();
            if (!text) return std::move(text.error());
            found = found_string(*text);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            // Bytes that cannot start any value, such as '}' or 'x', are reported at that byte.
            if (c != '-' && !is_digit(c)) return error_ahead(expected_value);
            if (c == '-') ++pos_;
            auto number = parse_number(c != '-');
            if (!number) return std::move(number.error());
            switch (number->kind) {
                case Number::Kind::Unsigned: found = found_integer(number->unsigned_value); break;
                case Number::Kind::Negative: found = found_integer(number->negative_value); break;
                case Number::Kind::Float: found = found_float(number->float_value); break;
            }
        }
    }
    return error_here(invalid_type(found, expecting).message);
}

// --- containers --------------------------------------------------------------

JsonResult<void> JsonReader::enter_nested() {
    // The limit is checked before the bracket is consumed, so the error names the bracket.
    if (++depth_ > max_depth) return std::unexpected(error_ahead("recursion limit exceeded"));
    ++pos_;
    return {};
}

// `first` is held by the caller and starts true. On ']' it returns false without consuming it,
// leaving that to `close_array`. On true, `pos_` is at the next element, after any comma.
// Examples: "[1,]" gives a trailing comma error, and "[1 2]" gives "expected `,` or `]`".
JsonResult<bool> JsonReader::has_next_element(bool& first) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_list));
    if (*next == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*next != ',') return std::unexpected(error_ahead("expected `,` or `]`"));
    ++pos_;
    const auto after = peek_after_whitespace();
    if (!after) return std::unexpected(error_ahead(eof_value));
    if (*after == ']') return std::unexpected(error_ahead(trailing_comma));
    return true;
}

// Works like `has_next_element`, but on true it leaves `pos_` at the opening quote of the key,
// ready for `read_key`.
JsonResult<bool> JsonReader::has_next_key(bool& first) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_object));
    if (*next == '}') return false;
    if (first) {
        first = false;
        if (*next == '"') return true;
        return std::unexpected(error_ahead(key_must_be_string));
    }
    if (*next != ',') return std::unexpected(error_ahead("expected `,` or `}`"));
    ++pos_;
    const auto after = peek_after_whitespace();
    if (!after) return std::unexpected(error_ahead(eof_value));
    if (*after == '"') return true;
    if (*after == '}') return std::unexpected(error_ahead(trailing_comma));
    return std::unexpected(error_ahead(key_must_be_string));
}

JsonResult<std::string_view> JsonReader::read_key() {
    // Precondition: `pos_` is at the quote, where `has_next_key` returning true left it.
    ++pos_;  // the opening quote
    return parse_string_body();
}

JsonResult<void> JsonReader::read_colon() {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead(eof_object));
    if (*next != ':') return std::unexpected(error_ahead("expected `:`"));
    ++pos_;
    return {};
}

// `body` is the caller's result for the elements. The closing byte is looked for, and consumed
// when present, even after a failed body. The body's error then wins, placed at the cursor if it
// had no place yet. Example: ", ]" gives a trailing comma error, and ", 5" gives trailing
// characters.
JsonResult<void> JsonReader::close_array(JsonResult<void> body) {
    JsonResult<void> closed;
    const auto next = peek_after_whitespace();
    if (!next) {
        closed = std::unexpected(error_ahead(eof_list));
    } else if (*next == ']') {
        ++pos_;
    } else if (*next == ',') {
        ++pos_;
        closed = std::unexpected(error_ahead(peek_after_whitespace() == ']' ? trailing_comma : trailing_characters));
    } else {
        closed = std::unexpected(error_ahead(trailing_characters));
    }
    if (!body) return std::unexpected(locate(std::move(body.error())));
    return closed;
}

// Unlike `close_array`, a comma is not consumed and is always reported as a trailing comma at the
// comma.
JsonResult<void> JsonReader::close_object(JsonResult<void> body) {
    JsonResult<void> closed;
    const auto next = peek_after_whitespace();
    if (!next) closed = std::unexpected(error_ahead(eof_object));
    else if (*next == '}') ++pos_;
    else if (*next == ',') closed = std::unexpected(error_ahead(trailing_comma));
    else closed = std::unexpected(error_ahead(trailing_characters));
    if (!body) return std::unexpected(locate(std::move(body.error())));
    return closed;
}

// --- skipping ----------------------------------------------------------------

JsonResult<void> JsonReader::skip_number() {
    // Checks the same grammar as `parse_number` without building a value, so no range error can
    // arise. For example, "1e999" or a 30-digit integer is skipped without complaint. A '-' must
    // already be consumed.
    const std::size_t size = input_.size();
    auto digit_ahead = [&] { return pos_ < size && is_digit(static_cast<unsigned char>(input_[pos_])); };
    const unsigned char lead = pos_ < size ? static_cast<unsigned char>(input_[pos_++]) : 0;
    if (lead == '0') {
        if (digit_ahead()) return std::unexpected(error_ahead(invalid_number));
    } else if (is_digit(lead)) {
        while (digit_ahead()) ++pos_;
    } else {
        return std::unexpected(error_here(invalid_number));
    }
    if (pos_ < size && input_[pos_] == '.') {
        ++pos_;
        // A point with no digit after it is refused here as an invalid number, even at the end of
        // the input.
        if (!digit_ahead()) return std::unexpected(error_ahead(invalid_number));
        while (digit_ahead()) ++pos_;
    }
    if (pos_ < size && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
        const unsigned char first = pos_ < size ? static_cast<unsigned char>(input_[pos_++]) : 0;
        if (!is_digit(first)) return std::unexpected(error_here(invalid_number));
        while (digit_ahead()) ++pos_;
    }
    return {};
}

JsonResult<void> JsonReader::skip_value() {
    // Iterative, so that only the depth limit bounds what a skipped value holds.
    frames_.clear();
    // `depth_` is restored to this value once the outermost bracket closes.
    const int base_depth = depth_;
    for (;;) {
        const auto next = peek_after_whitespace();
        if (!next) return std::unexpected(error_ahead(eof_value));
        // A nonzero `frame` means a container was just opened. Its first member, or its closing
        // byte, then follows without a comma.
        char frame = 0;
        switch (*next) {
            case 'n':
                ++pos_;
                if (auto rest = parse_ident("ull"); !rest) return rest;
                break;
            case 't':
                ++pos_;
                if (auto rest = parse_ident("rue"); !rest) return rest;
                break;
            case 'f':
                ++pos_;
                if (auto rest = parse_ident("alse"); !rest) return rest;
                break;
            case '"': {
                ++pos_;
                if (auto text = parse_string_body(); !text) return std::unexpected(std::move(text.error()));
                break;
            }
            case '[':
            case '{':
                if (auto entered = enter_nested(); !entered) return entered;
                frame = static_cast<char>(*next);
                frames_.push_back(frame);
                break;
            case '-':
                ++pos_;
                if (auto number = skip_number(); !number) return number;
                break;
            default:
                if (!is_digit(*next)) return std::unexpected(error_ahead(expected_value));
                if (auto number = skip_number(); !number) return number;
        }
        // A scalar outside any container is the whole value.
        if (frames_.empty()) return {};

        // After a value (or an opening), go on to the next one, closing
        // whatever ends on the way.
        bool accept_comma = frame == 0;
        // This loop closes every container that ends here and requires a comma before the next
        // member unless one was just opened. Example: for "[[1]]", after '1' the inner ']' closes,
        // then the outer one does, and the stack is empty.
        for (;;) {
            const char open = frames_.back();
            const char close = open == '[' ? ']' : '}';
            const auto after = peek_after_whitespace();
            if (!after) return std::unexpected(error_ahead(open == '[' ? eof_list : eof_object));
            if (*after == close) {
                ++pos_;
                --depth_;
                frames_.pop_back();
                if (frames_.empty()) {
                    // On success the nesting counter is back where it started, whatever the
                    // skipped value held.
                    depth_ = base_depth;
                    return {};
                }
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                if (*after != ',') return std::unexpected(error_ahead(open == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
                ++pos_;
                // After a comma, the closing byte is a trailing comma. Otherwise the cursor stays
                // at the next member.
                if (peek_after_whitespace() == close) return std::unexpected(error_ahead(trailing_comma));
            }
            break;
        }
        // In an object, a key and a colon come before each value. The outer loop then reads that
        // value.
        if (frames_.back() == '{') {
            const auto key = peek_after_whitespace();
            if (!key) return std::unexpected(error_ahead(eof_object));
            if (*key != '"') return std::unexpected(error_ahead(key_must_be_string));
            ++pos_;
            if (auto text = parse_string_body(); !text) return std::unexpected(std::move(text.error()));
            if (auto colon = read_colon(); !colon) return colon;
        }
    }
}

JsonResult<void> JsonReader::finish() {
    // Only white space may follow the top-level value. The error names the first extra byte.
    if (peek_after_whitespace()) return std::unexpected(error_ahead(trailing_characters));
    return {};
}

}  // namespace mb
