#include "brondal-patch/patch_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <ranges>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "brondal-data/path_hash.hpp"
#include "brondal-data/wdf_archive.hpp"
#include "brondal-patch/file_ops.hpp"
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

// A loose file hashed as it stands, with its identity as it was opened; with
// a limit, one larger than it is refused before reading. Only the digest is
// kept, so the checks hold no old bytes in memory.
struct HashedLooseFile {
    CheckedFile file;
    std::string sha256;
};

Result<HashedLooseFile> hash_loose_file(fs::path path, const FileEntry& entry, std::optional<std::uint64_t> limit) {
    auto file = platform::ReadOnlyFile::open(path, platform::ReadPattern::Sequential);
    if (!file) return fail(io_error_at(path, file.error()));
    // Taken before reading: any change while the file is read shows later as
    // another identity, so the backup never links bytes other than those hashed.
    auto identity = file->identity();
    if (!identity) return fail(io_error_at(path, identity.error()));
    if (limit && identity->size > *limit)
        return fail(PatchError(PatchError::Wrapped{fmt::format("{} exceeds 128 MiB", entry.path)}));
    auto digest = hash_open_file_sha256(*file, path);
    if (!digest) return fail(std::move(digest.error()));
    return HashedLooseFile{CheckedFile{std::move(path), *identity}, std::move(*digest)};
}

Result<PlannedRemoval> plan_removal(const FileEntry& entry, InstallPathResolver& resolver) {
    auto found = resolve_install_path(resolver, entry.path);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(install_lacks(resolver.root, entry));
    auto previous = hash_loose_file(**found, entry, std::nullopt);
    if (!previous) return fail(std::move(previous.error()));
    if (auto base = check_base_digest(entry, resolver.root, previous->sha256); !base)
        return fail(std::move(base.error()));
    return PlannedRemoval{std::move(**found), &entry, std::move(previous->file)};
}

// What the install holds at a path now, by its digest: its loose file, or
// else the archive member of that path, or nothing.
struct CurrentContent {
    std::optional<std::string> sha256;
    std::optional<CheckedFile> loose;
};

Result<CurrentContent> current_content(const FileEntry& entry, const std::string& normalized,
                                       InstallPathResolver& resolver) {
    auto loose = resolve_install_path(resolver, normalized);
    if (!loose) return fail(std::move(loose.error()));
    if (*loose) {
        auto hashed = hash_loose_file(std::move(**loose), entry, patch_file_limit);
        if (!hashed) return fail(std::move(hashed.error()));
        return CurrentContent{std::move(hashed->sha256), std::move(hashed->file)};
    }
    const auto uid = wdf_path_uid(normalized);
    if (!uid) return fail(PatchError::wrapped(entry.path, display_wdf_error(uid.error())));
    auto member = read_wdf_member(resolver.archives, *uid, entry.path);
    if (!member) return fail(std::move(member.error()));
    if (!*member) return CurrentContent{};
    return CurrentContent{hash_bytes_sha256(**member), std::nullopt};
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

// The components of a normalised path that name something: a "." names the
// folder it stands in, and the paths the resolver gives hold none.
std::size_t named_components(std::string_view normalized) {
    std::size_t count = 0;
    for (const auto part : std::views::split(normalized, '/'))
        if (std::string_view(part.begin(), part.end()) != ".") ++count;
    return count;
}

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
        // The content hashes to the entry's digest (cache_lookup saw to it),
        // so equal digests mean the install already holds these bytes.
        if (current->sha256) {
            if (*current->sha256 == entry.sha256) return std::nullopt;
            return fail_message(fmt::format("{}: the install has another {}; refusing to replace it",
                                            display_path(resolver.root), entry.path));
        }
    } else {
        if (!current->sha256) return fail(install_lacks(resolver.root, entry));
        if (auto base = check_base_digest(entry, resolver.root, *current->sha256); !base)
            return fail(std::move(base.error()));
    }

    // Only a loose file is backed up; an archive member stays in its archive.
    if (!current->loose) *target = planned.adopt(*target, named_components(*normalized));
    return PlannedWrite{std::move(*target), std::move(*content), &entry, std::move(current->loose)};
}

}  // namespace

Result<void> check_base_hash(const FileEntry& entry, const fs::path& install_folder,
                             std::span<const std::uint8_t> bytes) {
    return check_base_digest(entry, install_folder, hash_bytes_sha256(bytes));
}

Result<void> check_base_digest(const FileEntry& entry, const fs::path& install_folder, std::string_view sha256) {
    if (entry.base_sha256 && sha256 == *entry.base_sha256) return {};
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
