#pragma once
// A link someone with write access to the install planted at a name the
// launcher writes, pointing at a file of theirs outside it: the launcher must
// neither write through the link nor leave the name a link.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {

class PlantedLink {
public:
    explicit PlantedLink(const std::filesystem::path& at) {
        victim_ = outside_.write("victim", original_bytes);
        std::filesystem::permissions(victim_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink(victim_, at);
    }

    // Empty when the outside file still holds its bytes and its mode 0600.
    std::string victim_changes() const {
        std::string changes;
        if (read_file(victim_) != original_bytes) changes += "the outside file was written; ";
        struct stat st {};
        if (::stat(victim_.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) changes += "its mode changed; ";
        return changes;
    }

    static constexpr const char* original_bytes = "someone else's file";

private:
    ScratchFolder outside_;
    std::filesystem::path victim_;
};

// Whether `path` is a file itself, not a link to one.
inline bool is_plain_file(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).type() == std::filesystem::file_type::regular;
}

}  // namespace mb::test
