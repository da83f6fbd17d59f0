/*
 * Reports how far an install is from the feed's newest release without changing anything. A folder
 * with no install yet gets a fresh status that counts every pack. Otherwise the patch chain from
 * the installed version sets the patch count, and the program files are hashed to decide whether
 * the program pack must be downloaded too.
 */
#include "launcher/status_job.hpp"

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "brondal-patch/verify.hpp"
#include "feed/feed_loader.hpp"
#include "feed/records.hpp"
#include "feed/transfer.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

// A missing base or program adds zero bytes.
std::uint64_t pack_bytes(const std::optional<BaseRef>& base) { return base ? base->pack.bytes : 0; }
std::uint64_t pack_bytes(const std::optional<ProgramRef>& program) { return program ? program->pack.bytes : 0; }

// A fresh install downloads the base, the program and every patch pack, and it is always marked
// program_outdated.
InstallStatus fresh_install_status(const Feed& feed, ContentVersion installed) {
    std::uint64_t bytes = pack_bytes(feed.base) + pack_bytes(feed.program);
    for (const PatchRef& patch : feed.patches) bytes += patch.pack.bytes;
    return InstallStatus{
        .patch_count = feed.patches.size(),
        .download_bytes = bytes,
        .installed = installed,
        .latest = feed.latest,
        .fresh_install = true,
        .program_outdated = true,
    };
}

}  // namespace

Result<InstallStatus> status_job(const JobContext& context) {
    const auto& folder = context.install_folder;
    auto feed = load_feed(context);
    if (!feed) return fail(std::move(feed.error()));
    auto installed = read_content_version(folder);
    if (!installed) return fail(std::move(installed.error()));
    auto fresh = read_install_state(folder);
    if (!fresh) return fail(std::move(fresh.error()));
    if (*fresh) return fresh_install_status(*feed, *installed);

    // The chain's size and the bytes of its packs make up the result.
    auto chain = patch_chain(*feed, *installed);
    if (!chain) return fail(std::move(chain.error()));

    bool outdated = false;
    if (feed->program) {
        auto differing = check_files(folder, program_file_map(feed->program->files), silent_notify);
        if (!differing) return fail(std::move(differing.error()));
        outdated = !differing->empty();
    }

    // outdated stays false when there is no program, so feed->program is dereferenced only when it
    // exists.
    std::uint64_t bytes = outdated ? feed->program->pack.bytes : 0;
    for (const PatchRef* patch : *chain) bytes += patch->pack.bytes;
    return InstallStatus{
        .patch_count = chain->size(),
        .download_bytes = bytes,
        .installed = *installed,
        .latest = feed->latest,
        .fresh_install = false,
        .program_outdated = outdated,
    };
}

Result<bool> read_install_state(const std::filesystem::path& install_folder) {
    // Any entry of that name marks an install, a folder included; a failure to
    // look only sends the test on to the archive.
    if (platform::attributes_following_links(install_folder / "content-version.txt")) return false;

    InstallPathResolver resolver(install_folder);
    // The name is resolved through the resolver, so q7.wdf is found in any letter case.
    auto archive = resolve_install_path(resolver, "q7.wdf");
    if (!archive) return fail(std::move(archive.error()));
    // An empty optional means no such entry, so the folder is fresh.
    return !archive->has_value();
}

ExpectedFileMap program_file_map(std::span<const BaseFile> files) {
    ExpectedFileMap map;
    for (const BaseFile& file : files)
        map.insert_or_assign(expected_file_key(file.path), ExpectedFile{file.path, file.sha256, file.bytes});
    return map;
}

}  // namespace mb
