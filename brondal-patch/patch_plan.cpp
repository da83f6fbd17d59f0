#include "brondal-patch/patch_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "brondal-data/path_hash.hpp"
#include "brondal-data/wdf_archive.hpp"
#include "brondal-patch/patch_cache.hpp"
#include "feed/expected_file.hpp"
#include "feed/sha256.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

PatchError install_lacks(const fs::path& install_folder, const FileEntry& entry) {
    return PatchError::message(fmt::format("{}: the install lacks {}", display_path(install_folder), entry.path));
}

// The whole file; with a limit, one larger than it is refused before reading.
Result<Bytes> read_loose_file(const fs::path& path, const FileEntry& entry, std::optional<std::uint64_t> limit) {
    auto file = platform::ReadOnlyFile::open(path, platform::ReadPattern::Sequential);
    if (!file) return fail(io_error_at(path, file.error()));
    auto size = file->size();
    if (!size) return fail(io_error_at(path, size.error()));
    if (limit && *size > *limit)
        return fail(PatchError(PatchError::Wrapped{fmt::format("{} exceeds 128 MiB", entry.path)}));
    Bytes bytes;
    try {
        bytes = platform::zeroed_buffer(static_cast<std::size_t>(*size));
    } catch (const std::exception&) {  // too large to hold: bad_alloc or length_error
        return fail(io_error_at(path, IoCause::from_errno(ENOMEM)));
    }
    if (auto read = file->read_exact_at(0, bytes); !read) return fail(io_error_at(path, read.error()));
    return bytes;
}

Result<PlannedRemoval> plan_removal(const FileEntry& entry, InstallPathResolver& resolver) {
    auto found = resolve_install_path(resolver, entry.path);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(install_lacks(resolver.root, entry));
    auto previous = read_loose_file(**found, entry, std::nullopt);
    if (!previous) return fail(std::move(previous.error()));
    if (auto base = check_base_hash(entry, resolver.root, *previous); !base) return fail(std::move(base.error()));
    return PlannedRemoval{std::move(**found), &entry, std::move(*previous)};
}

// What the install holds at a path now: its loose file, or else the archive
// member of that path, or nothing.
struct CurrentContent {
    std::optional<Bytes> bytes;
    bool loose = false;
};

Result<CurrentContent> current_content(const FileEntry& entry, const std::string& normalized,
                                       InstallPathResolver& resolver) {
    auto loose = resolve_install_path(resolver, normalized);
    if (!loose) return fail(std::move(loose.error()));
    if (*loose) {
        auto bytes = read_loose_file(**loose, entry, patch_file_limit);
        if (!bytes) return fail(std::move(bytes.error()));
        return CurrentContent{std::move(*bytes), true};
    }
    const auto uid = wdf_path_uid(normalized);
    if (!uid) return fail(PatchError::wrapped(entry.path, display_wdf_error(uid.error())));
    auto member = read_wdf_member(resolver.archives, *uid, entry.path);
    if (!member) return fail(std::move(member.error()));
    return CurrentContent{std::move(*member), false};
}

// Nothing is created while a patch is planned, so a folder that an earlier
// entry will create cannot be found by a later entry that spells it in
// another letter case, and this file system would make a twin ("Sounds"
// beside "sounds"). Every folder or file a planned write will create is
// remembered here by its lowered name, and the first spelling is kept.
class PlannedNames {
public:
    // `target` as resolve_or_join gave it for a path of `components`
    // components: the part on disk in its own spelling, the rest as written.
    fs::path adopt(const fs::path& target, std::size_t components) {
        std::vector<fs::path> names;
        fs::path spelled = target;
        for (std::size_t i = 0; i < components && spelled.has_relative_path(); ++i) {
            names.push_back(spelled.filename());
            spelled = spelled.parent_path();
        }
        bool on_disk = true;
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            fs::path next = spelled / *name;
            if (on_disk && platform::attributes_following_links(next)) {
                spelled = std::move(next);
                continue;
            }
            on_disk = false;
            std::string key = spelled.native();
            key += '/';
            key += expected_file_key(name->native());  // A to Z lowered
            spelled = first_spelling_.try_emplace(std::move(key), std::move(next)).first->second;
        }
        return spelled;
    }

private:
    // Parent as spelled, "/", name lowered -> the name's first spelling.
    std::unordered_map<std::string, fs::path> first_spelling_;
};

// Entries of kind New, Merged and Replaced; none when the install already
// holds exactly the new file that a New entry brings.
Result<std::optional<PlannedWrite>> plan_write(const FileEntry& entry, InstallPathResolver& resolver,
                                               const JobContext& context, PlannedNames& planned) {
    // cache_lookup hashes the content against the entry's digest itself, so
    // the content is not hashed a second time.
    auto content = cache_lookup(context.install_folder, entry.sha256, entry.bytes);
    if (!content) return fail(std::move(content.error()));

    auto normalized = normalize_relative_path(entry.path);
    if (!normalized) return fail(std::move(normalized.error()));
    auto current = current_content(entry, *normalized, resolver);
    if (!current) return fail(std::move(current.error()));
    auto target = resolve_or_join(resolver, entry.path);
    if (!target) return fail(std::move(target.error()));

    if (entry.kind == FileKind::New) {
        if (current->bytes) {
            if (std::ranges::equal(*current->bytes, *content)) return std::nullopt;
            return fail_message(fmt::format("{}: the install has another {}; refusing to replace it",
                                            display_path(resolver.root), entry.path));
        }
    } else {
        if (!current->bytes) return fail(install_lacks(resolver.root, entry));
        if (auto base = check_base_hash(entry, resolver.root, *current->bytes); !base)
            return fail(std::move(base.error()));
    }

    // Only a loose file is backed up; an archive member stays in its archive.
    std::optional<Bytes> previous;
    if (current->loose) {
        previous = std::move(current->bytes);
    } else {
        *target = planned.adopt(*target, static_cast<std::size_t>(std::ranges::count(*normalized, '/')) + 1);
    }
    return PlannedWrite{std::move(*target), std::move(*content), &entry, std::move(previous)};
}

}  // namespace

Result<void> check_base_hash(const FileEntry& entry, const fs::path& install_folder,
                             std::span<const std::uint8_t> bytes) {
    if (entry.base_sha256 && hash_bytes_sha256(bytes) == *entry.base_sha256) return {};
    return fail_message(
        fmt::format("{}: {} is not the file the patch was built from", display_path(install_folder), entry.path));
}

Result<PatchPlan> plan_patch(const Patch& patch, InstallPathResolver& resolver, const JobContext& context) {
    PatchPlan plan;
    PlannedNames planned;
    for (const FileEntry& entry : patch.file) {
        if (entry.kind == FileKind::Removed) {
            auto removal = plan_removal(entry, resolver);
            if (!removal) return fail(std::move(removal.error()));
            plan.removals.push_back(std::move(*removal));
        } else {
            auto write = plan_write(entry, resolver, context, planned);
            if (!write) return fail(std::move(write.error()));
            if (*write) plan.writes.push_back(std::move(**write));
        }
    }
    return plan;
}

}  // namespace mb
