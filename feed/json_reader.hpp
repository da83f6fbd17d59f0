#pragma once
// A strict pull reader for the release documents: UTF-8 JSON read in place,
// value by value, straight into the records. It builds no tree and copies
// nothing but strings that hold escapes.
//
// Failures carry the reader's own texts and the line and column where reading
// stopped. The column is the number of bytes before that place on its line:
// a failure found on a byte just read points at that byte ("here"), one found
// on a byte only looked at points one past it ("ahead"). Errors that a record
// step makes (unknown, duplicate or missing fields, wrong lengths, values out
// of range) start unplaced and are placed by the enclosing value's reader.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "feed/json_error.hpp"

namespace mb {

// What a value read for its text or number held (content versions read both).
using StringOrInteger = std::variant<std::string_view, std::uint64_t, std::int64_t>;

class JsonReader {
public:
    // Arrays and objects nest at most this deep.
    static constexpr int max_depth = 127;

    explicit JsonReader(std::string_view document) noexcept : input_(document) {}

    // --- values -----------------------------------------------------------
    // The views returned for strings stay valid until the next string is read.
    JsonResult<std::string_view> read_string();
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::uint64_t> read_u64();
    JsonResult<std::size_t> read_usize();
    // Reads a null and answers true; otherwise consumes only white space and
    // answers false, leaving the value to the caller.
    JsonResult<bool> read_null();
    // A null, and nothing else ("unit").
    JsonResult<void> read_unit();
    // A string or a whole number that fits in 64 bits; anything else is an
    // invalid-type error naming `expecting`.
    JsonResult<StringOrInteger> read_string_or_integer(std::string_view expecting);
    // Any one value, checked for form and dropped.
    JsonResult<void> skip_value();
    // Only white space may follow the document's value.
    JsonResult<void> finish();

    // --- building blocks of the container readers below ---------------------
    // Skips white space and shows the next byte without taking it.
    std::optional<unsigned char> peek_after_whitespace();
    // Skips white space and takes the next byte when it is `expected`.
    bool take(unsigned char expected) {
        if (peek_after_whitespace() != expected) return false;
        ++pos_;
        return true;
    }
    // Takes the opening bracket or brace and counts one level more.
    JsonResult<void> enter_nested();
    void leave_nested() { --depth_; }
    // Between elements: false at the closing bracket (not taken).
    JsonResult<bool> has_next_element(bool& first);
    // Between members: false at the closing brace (not taken); true with the
    // key's opening quote next.
    JsonResult<bool> has_next_key(bool& first);
    // The key whose opening quote is next.
    JsonResult<std::string_view> read_key();
    JsonResult<void> read_colon();
    // Closes an array or object once its reader is done with it. A failure of
    // the body wins; an unplaced one is placed after the closing attempt.
    JsonResult<void> close_array(JsonResult<void> body);
    JsonResult<void> close_object(JsonResult<void> body);

    // --- errors -------------------------------------------------------------
    JsonError error_here(std::string_view message) const;
    JsonError error_ahead(std::string_view message) const;
    // Gives an unplaced error the reader's current place; placed ones pass unchanged.
    JsonError locate(JsonError error) const;
    // The value ahead is of the wrong kind: a scalar is read to name it in the
    // message, a container only by its first byte.
    JsonError invalid_type_ahead(std::string_view expecting);

    // Applies `read_element` to each element of an array; anything else is an
    // invalid-type error naming `expecting`.
    template <class ReadElement>
    JsonResult<void> read_array(std::string_view expecting, ReadElement&& read_element);
    // Applies `read_member(reader, key)` to each member of an object, with the
    // reader placed before the member's value.
    template <class ReadMember>
    JsonResult<void> read_object(std::string_view expecting, ReadMember&& read_member);

private:
    struct Number {
        enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
        std::uint64_t unsigned_value = 0;
        std::int64_t negative_value = 0;
        double float_value = 0;
    };

    JsonResult<std::string_view> parse_string_body();
    JsonResult<void> parse_escape();
    JsonResult<void> parse_unicode_escape();
    JsonResult<std::uint16_t> decode_hex_escape();
    JsonResult<void> parse_ident(std::string_view rest);
    JsonResult<Number> parse_number(bool positive);
    JsonResult<void> skip_number();
    JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting);
    JsonError error_at(std::size_t index, std::string_view message) const;

    std::string_view input_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string scratch_;       // strings with escapes, unescaped
    std::vector<char> frames_;  // open containers while skipping a value
};

// --- errors that record steps make (unplaced until the reader places them) ---
JsonError json_failure(std::string message);
JsonError invalid_type(std::string_view found, std::string_view expecting);
JsonError invalid_value(std::string_view found, std::string_view expecting);
JsonError invalid_length(std::size_t length, std::string_view expecting);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// How a found value is written in those errors.
std::string found_string(std::string_view text);
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
std::string found_float(double value);
// The shortest decimal text that reads back as `value`, always with a point or
// an exponent ("3.0", "1e300", "1.5e-7").
std::string shortest_float_text(double value);

// --- records: a JSON object (fields by name) or array (fields in order) -------
struct RecordShape {
    std::string_view type_name;          // "struct Feed"
    std::string_view array_form;         // "struct Feed with 7 elements"
    std::span<const std::string_view> fields;  // declaration order
    std::uint32_t required = 0;          // bit i: field i must be given and not null
    bool skips_unknown_fields = false;   // otherwise an unknown key is an error
};

constexpr std::uint32_t required_fields(std::initializer_list<std::size_t> indices) {
    std::uint32_t bits = 0;
    for (std::size_t i : indices) bits |= std::uint32_t{1} << i;
    return bits;
}

// `read_field(reader, i)` reads field i's value into the caller's record. In
// the array form an optional field past the array's end is left as it is.
template <class ReadField>
JsonResult<void> read_record(JsonReader& reader, const RecordShape& shape, ReadField&& read_field);

// ---------------------------------------------------------------------------

template <class ReadElement>
JsonResult<void> JsonReader::read_array(std::string_view expecting, ReadElement&& read_element) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead("EOF while parsing a value"));
    if (*next != '[') return std::unexpected(invalid_type_ahead(expecting));
    if (auto entered = enter_nested(); !entered) return entered;
    auto body = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
            auto more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            if (auto read = read_element(*this); !read) return read;
        }
    }();
    leave_nested();
    return close_array(std::move(body));
}

template <class ReadMember>
JsonResult<void> JsonReader::read_object(std::string_view expecting, ReadMember&& read_member) {
    const auto next = peek_after_whitespace();
    if (!next) return std::unexpected(error_ahead("EOF while parsing a value"));
    if (*next != '{') return std::unexpected(invalid_type_ahead(expecting));
    if (auto entered = enter_nested(); !entered) return entered;
    auto body = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
            auto more = has_next_key(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto key = read_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (auto colon = read_colon(); !colon) return colon;
            if (auto read = read_member(*this, *key); !read) return read;
        }
    }();
    leave_nested();
    return close_object(std::move(body));
}

JsonError unknown_field_error(std::string_view key, std::span<const std::string_view> fields);
JsonError duplicate_field_error(std::string_view name);
JsonError missing_field_error(std::string_view name);

template <class ReadField>
JsonResult<void> read_record(JsonReader& reader, const RecordShape& shape, ReadField&& read_field) {
    const auto next = reader.peek_after_whitespace();
    if (!next) return std::unexpected(reader.error_ahead("EOF while parsing a value"));
    if (*next == '[') {
        if (auto entered = reader.enter_nested(); !entered) return entered;
        auto body = [&]() -> JsonResult<void> {
            bool first = true;
            for (std::size_t field = 0; field < shape.fields.size(); ++field) {
                auto more = reader.has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) {
                    if (shape.required >> field & 1) return std::unexpected(invalid_length(field, shape.array_form));
                    continue;
                }
                if (auto read = read_field(reader, field); !read) return read;
            }
            return {};
        }();
        reader.leave_nested();
        return reader.close_array(std::move(body));
    }
    if (*next == '{') {
        if (auto entered = reader.enter_nested(); !entered) return entered;
        auto body = [&]() -> JsonResult<void> {
            std::uint32_t given = 0;
            bool first = true;
            for (;;) {
                auto more = reader.has_next_key(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                auto key = reader.read_key();
                if (!key) return std::unexpected(std::move(key.error()));
                std::size_t field = 0;
                while (field < shape.fields.size() && shape.fields[field] != *key) ++field;
                if (field == shape.fields.size()) {
                    if (!shape.skips_unknown_fields) return std::unexpected(unknown_field_error(*key, shape.fields));
                    if (auto colon = reader.read_colon(); !colon) return colon;
                    if (auto skipped = reader.skip_value(); !skipped) return skipped;
                    continue;
                }
                const std::uint32_t bit = std::uint32_t{1} << field;
                if (given & bit) return std::unexpected(duplicate_field_error(shape.fields[field]));
                given |= bit;
                if (auto colon = reader.read_colon(); !colon) return colon;
                if (auto read = read_field(reader, field); !read) return read;
            }
            for (std::size_t field = 0; field < shape.fields.size(); ++field) {
                if ((shape.required >> field & 1) && !(given >> field & 1))
                    return std::unexpected(missing_field_error(shape.fields[field]));
            }
            return {};
        }();
        reader.leave_nested();
        return reader.close_object(std::move(body));
    }
    return std::unexpected(reader.invalid_type_ahead(shape.type_name));
}

// Moves a step's value into a record field.
template <class Field, class Value>
JsonResult<void> store(Field& field, JsonResult<Value>&& read) {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
}

// A list field: a JSON array whose elements `read_element` reads in order;
// anything else is an invalid-type error expecting "a sequence".
template <class Element, class ReadElement>
JsonResult<std::vector<Element>> read_list(JsonReader& reader, ReadElement&& read_element) {
    std::vector<Element> list;
    auto read = reader.read_array("a sequence", [&](JsonReader& r) -> JsonResult<void> {
        auto element = read_element(r);
        if (!element) return std::unexpected(std::move(element.error()));
        list.emplace_back(std::move(*element));
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return list;
}

// One document: the value that `read` takes, then nothing but white space.
template <class Read>
std::invoke_result_t<Read&, JsonReader&> parse_document(std::string_view bytes, Read&& read) {
    JsonReader reader(bytes);
    auto value = read(reader);
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return value;
}

}  // namespace mb
