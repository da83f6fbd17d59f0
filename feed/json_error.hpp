#pragma once
// The one failure of the JSON readers: a message and the place where reading stopped.

#include <cstddef>
#include <expected>
#include <string>

namespace mb {

struct JsonError {
    std::string message;
    // Counted from 1 once the reader has placed the error; 0 while a record
    // step has made it and the reader has not yet said where it stands.
    std::size_t line = 0;
    std::size_t column = 0;

    bool placed() const { return line != 0; }
    // "{message} at line {line} column {column}".
    std::string text() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace mb
