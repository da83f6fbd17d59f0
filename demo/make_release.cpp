// Builds the demo release from the content in demo/ and signs it with the demo
// seed. Layout it reads:
//   base/**                      the loose files of content version 1000
//   archives/<name>.wdf/**       members packed into the game archive <name>.wdf of the base
//   patches/<version>-<name>/**  the files a patch adds or changes, over the version before it
//   patches/<version>-<name>.removed   the paths it removes, one a line
//   program/**                   the game's program files
// The launcher entry carries the given launcher executable under this build's
// own version, so it never counts as newer.
//
// usage: make_demo_release <demo folder> <release folder> <launcher executable>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/build_settings.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/wdf_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mb;

// Every regular file under `root`, by its '/'-separated relative path, in name order.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        files.emplace(entry.path().lexically_relative(root).generic_string(), test::read_file(entry.path()));
    }
    return files;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    const std::string text = test::read_file(file);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::uint32_t version_of(const std::string& patch_folder) {
    std::uint32_t version = 0;
    const auto [end, error] = std::from_chars(patch_folder.data(), patch_folder.data() + patch_folder.size(), version);
    if (error != std::errc{} || end == patch_folder.data() || *end != '-')
        throw std::runtime_error("a patch folder is named <version>-<name>, not " + patch_folder);
    return version;
}

test::ReleaseSpec demo_release_spec(const fs::path& demo, const fs::path& launcher) {
    test::ReleaseSpec spec;
    test::BaseSpec base;
    base.version = 1000;

    // What the install holds at each step, loose files and archive members
    // alike, so that a patch knows which files it changes and from what.
    std::map<std::string, std::string> current = files_under(demo / "base");
    for (const auto& [path, content] : current) base.files.push_back({path, content});
    for (const auto& archive : fs::directory_iterator(demo / "archives")) {
        test::WdfWriter writer;
        for (const auto& [path, content] : files_under(archive.path())) {
            writer.add(path, content);
            current.emplace(path, content);
        }
        base.files.push_back({archive.path().filename().string(), writer.bytes()});
    }
    spec.base = base;

    std::vector<fs::path> patch_folders;
    for (const auto& entry : fs::directory_iterator(demo / "patches"))
        if (entry.is_directory()) patch_folders.push_back(entry.path());
    std::ranges::sort(patch_folders);

    std::uint32_t previous = base.version;
    for (const auto& folder : patch_folders) {
        test::PatchSpec patch;
        patch.id = folder.filename().string();
        patch.base = previous;
        patch.version = version_of(patch.id);
        for (const auto& [path, content] : files_under(folder)) {
            test::PatchEntrySpec entry(path, content);
            if (const auto before = current.find(path); before != current.end()) {
                entry.kind = FileKind::Replaced;
                entry.base_sha256 = test::sha256_of(before->second);
            }
            current[path] = content;
            patch.entries.push_back(entry);
        }
        fs::path removed_list = folder;
        removed_list += ".removed";
        for (const auto& path : lines_of(removed_list)) {
            const auto before = current.find(path);
            if (before == current.end()) throw std::runtime_error(patch.id + " removes " + path + ", which is not there");
            patch.entries.emplace_back(path, "", FileKind::Removed, test::sha256_of(before->second));
            current.erase(before);
        }
        spec.patches.push_back(patch);
        previous = patch.version;
    }

    test::BuildSpec program;
    for (const auto& [path, content] : files_under(demo / "program")) program.files.push_back({path, content});
    spec.program = program;

    test::BuildSpec launcher_build;
    launcher_build.version = build::launcher_version;
    launcher_build.files.push_back({launcher.filename().string(), test::read_file(launcher)});
    spec.launcher = launcher_build;
    return spec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_demo_release <demo folder> <release folder> <launcher executable>\n");
        return 2;
    }
    try {
        const fs::path demo = argv[1];
        const fs::path release = argv[2];
        const auto signer = test::TestSigner::from_seed_hex(test::read_file(demo / "release-seed.hex"));
        const auto built = test::build_release(release, demo_release_spec(demo, argv[3]), signer);
        std::printf("demo release at %s: content %u, %zu patches\n", built.folder.c_str(),
                    static_cast<unsigned>(built.feed.latest.value), built.feed.patches.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_demo_release: %s\n", error.what());
        return 1;
    }
}
