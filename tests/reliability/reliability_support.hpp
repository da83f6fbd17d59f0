#pragma once
// What the reliability tests share: a game release with a base and a chain of
// patches signed with the key the built launcher trusts, runs of the launcher
// on it, and the check that an install holds exactly that release.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "feed/manifest.hpp"
#include "feed/transfer.hpp"
#include "tests/support/patch_entries.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb::test::reliability {

namespace fs = std::filesystem;

// The launcher checks feeds with the release key built into it, the demo key.
inline const TestSigner& launcher_signer() {
    static const TestSigner signer =
        TestSigner::from_seed_hex(read_file(fs::path(MB_SOURCE_DIR) / "demo" / "release-seed.hex"));
    return signer;
}

// Tests that drive the jobs in this process sign with a key of their own.
inline const TestSigner& library_signer() {
    static const TestSigner signer = TestSigner::numbered(31);
    return signer;
}

inline JobContext job_context(const fs::path& install, ReleaseSource source) {
    JobContext context;
    context.install_folder = install;
    context.release_source = std::move(source);
    context.control = std::make_shared<TransferControl>();
    context.release_key = library_signer().public_key();
    return context;
}

// `spec` written as a release folder <scratch>/release, an empty install
// folder <scratch>/install, and a job context over the two.
inline JobContext folder_release_context(const fs::path& scratch, const ReleaseSpec& spec) {
    build_release(scratch / "release", spec, library_signer());
    fs::create_directories(scratch / "install");
    return job_context(scratch / "install", ReleaseSource{location::Folder{scratch / "release"}});
}

// Install paths are compared as the launcher finds them: ASCII case folded,
// either slash.
inline std::string install_key(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// A base of loose files in nested folders and both game archives (one file
// lives only inside data.wdf), then three patches that add, merge, replace and
// remove files, in other letter cases and with backslashes, and program files
// that differ from the base's. Sizes vary from empty to a few hundred KiB so
// that some packs are fetched whole and some by range.
inline ReleaseSpec game_release() {
    ReleaseSpec spec;
    BaseSpec base;
    base.version = 1000;
    const std::string archived = "archived text, version 1";
    base.files.push_back({"data.wdf", WdfWriter().add("data/only-in-archive.txt", archived).bytes()});
    base.files.push_back({"q7.wdf", WdfWriter().add("q7/tiles.bin", patterned_content(4000, 2)).bytes()});
    for (int i = 0; i < 12; ++i)
        base.files.push_back({fmt::format("Data/Map/m{:02}.dds", i), patterned_content(1000 + 700 * i, 10 + i)});
    for (int i = 0; i < 6; ++i)
        base.files.push_back({fmt::format("sound/wave{}.ogg", i), patterned_content(3000 * i, 40 + i)});
    base.files.push_back({"big/world.bin", patterned_content(300'000, 77)});
    base.files.push_back({"old/stuff/gone.txt", "this file goes away"});
    base.files.push_back({"readme.txt", "readme, base"});
    base.files.push_back({"ini/gamesetup.ini", "[video]\nwidth=800\n"});
    base.files.push_back({"PlayMarivolt.exe", "game program, base"});
    spec.base = base;

    const auto& f = spec.base->files;
    auto content_of = [&f](std::string_view path) {
        for (const ReleaseFile& file : f)
            if (file.path == path) return file.content;
        return std::string();
    };

    PatchSpec p1{"p1001", 1000, 1001, {}};
    p1.entries = {new_file("Sounds\\New.ogg", patterned_content(9000, 101)),
                  changed_file("data/map/M03.DDS", FileKind::Merged, patterned_content(2500, 102), content_of("Data/Map/m03.dds")),
                  changed_file("data\\only-in-archive.txt", FileKind::Replaced, "archived text, now loose", archived),
                  changed_file("big/world.bin", FileKind::Replaced, patterned_content(280'000, 103), content_of("big/world.bin")),
                  new_file("empty/nothing.txt", "")};
    PatchSpec p2{"p1002", 1001, 1002, {}};
    p2.entries = {removed_file("OLD/Stuff/gone.txt", "this file goes away"),
                  changed_file("README.TXT", FileKind::Replaced, "readme, replaced", "readme, base"),
                  removed_file("sound/wave5.ogg", content_of("sound/wave5.ogg")),
                  new_file("deep/a/b/c/d.txt", "four folders down")};
    for (int i = 6; i < 10; ++i)
        p2.entries.push_back(changed_file(fmt::format("Data/Map/m{:02}.dds", i), FileKind::Merged,
                                     patterned_content(1200 + 100 * i, 200 + i), content_of(fmt::format("Data/Map/m{:02}.dds", i))));
    PatchSpec p3{"p1003", 1002, 1003, {}};
    p3.entries = {changed_file("DATA/MAP/m03.dds", FileKind::Merged, patterned_content(2600, 301), patterned_content(2500, 102)),
                  new_file("Sounds\\Extra\\more.ogg", patterned_content(5000, 302)),
                  removed_file("deep/a/b/c/d.txt", "four folders down"),
                  changed_file("big/world.bin", FileKind::Merged, patterned_content(310'000, 303), patterned_content(280'000, 103))};
    spec.patches = {p1, p2, p3};
    spec.program = BuildSpec{"2.1.0", {{"PlayMarivolt.exe", "game program, current"}, {"bin/helper.dll", "helper library"}}};
    return spec;
}

// What the install must hold once it is at the release's newest version:
// key -> content digest, or none for a file that must be absent.
using ExpectedInstall = std::map<std::string, std::optional<std::string>>;

inline ExpectedInstall expected_install(const ReleaseSpec& spec) {
    ExpectedInstall expected;
    if (spec.base)
        for (const ReleaseFile& file : spec.base->files) expected[install_key(file.path)] = sha256_of(file.content);
    for (const PatchSpec& patch : spec.patches)
        for (const PatchEntrySpec& entry : patch.entries)
            expected[install_key(entry.path)] =
                entry.kind == FileKind::Removed ? std::nullopt : std::optional(sha256_of(entry.content));
    if (spec.program)
        for (const ReleaseFile& file : spec.program->files) expected[install_key(file.path)] = sha256_of(file.content);
    return expected;
}

// Lays out the base as a finished install at its version holds it.
inline void install_base(const fs::path& install, const ReleaseSpec& spec) {
    for (const ReleaseFile& file : spec.base->files) write_file(install / file.path, file.content);
    write_file(install / "content-version.txt", fmt::format("{}\r\nbase\r\n", spec.base->version));
}

// Everything wrong with the install, one line each; empty when it holds
// exactly the expected files, "content-version.txt", the files of the user's
// in `kept` (by their path as written there) and nothing else (no temporary
// file, no work folder). Empty folders are allowed.
inline std::string install_problems(const fs::path& install, const ExpectedInstall& expected,
                                    const std::map<std::string, std::string>& kept = {}) {
    std::string problems;
    std::map<std::string, fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(install, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), install).generic_string();
        if (it->is_directory()) {
            if (relative == "patch-cache" || relative == "patch-backup") problems += relative + " is still there\n";
            continue;
        }
        found[install_key(relative)] = it->path();
    }
    if (ec) problems += "cannot list the install: " + ec.message() + "\n";
    for (const auto& [path, digest] : kept) {
        const auto there = found.find(install_key(path));
        if (there == found.end() || there->second != install / path) {
            problems += path + ", a file of the user's, is gone\n";
            continue;
        }
        if (sha256_of(read_file(there->second)) != digest) problems += path + ", a file of the user's, was changed\n";
        found.erase(there);
    }
    for (const auto& [key, path] : found) {
        if (key == "content-version.txt") continue;
        const auto wanted = expected.find(key);
        if (wanted == expected.end() || !wanted->second) {
            problems += fs::relative(path, install).generic_string() + " should not be there\n";
            continue;
        }
        if (sha256_of(read_file(path)) != *wanted->second)
            problems += fs::relative(path, install).generic_string() + " has other content\n";
    }
    for (const auto& [key, digest] : expected)
        if (digest && !found.contains(key)) problems += key + " is missing\n";
    return problems;
}

// Runs the built launcher on `release` (a folder or URL) for `install`.
inline ProcessResult run_launcher(const std::string& release, const fs::path& install,
                                  const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv{MB_LAUNCHER_EXE, "--feed", release, "--install", install.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

inline std::string up_to_date_line(std::uint32_t latest) {
    return fmt::format("installed {0}, latest {0}: 0 patches, 0 bytes to download\n", latest);
}

// Copies a whole folder tree (the start state of one run).
inline void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace mb::test::reliability
