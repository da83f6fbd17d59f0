#pragma once
// A pack member as the cache holds it: its content, its name (the content's
// SHA-256) and its bytes in the pack (one zstd frame).

#include <string>
#include <utility>

#include "tests/support/release_builder.hpp"

namespace mb::test {

struct CompressedMember {
    std::string content;
    std::string name;
    std::string frame;
};

inline CompressedMember compressed_member(std::string content) {
    CompressedMember member{std::move(content), {}, {}};
    member.name = sha256_of(member.content);
    member.frame = zstd_frame(member.content);
    return member;
}

}  // namespace mb::test
