// The jobs as built (the resolver remembering what it learnt and changed,
// small files hashed and written on several threads) against their plain way
// (InstallAccess::Plain: every question asked of the system, one thread), on
// random small installs and releases: letter-case twins, "." components,
// both separators, folders that become files and back, names with spaces and
// letters beyond ASCII, names a write of another file may go through ("n"
// beside "n.patch-tmp" and the names after it), folders spelled
// like the work folders in other letters (and the work folders left behind),
// a folder link inside the install, names of 240 to 255 bytes, temporaries a
// cut-off update left beside names the release holds in other folders, in a
// folder a later patch turns into a file and at a name a later patch gives
// to a folder, and
// files of the user's shaped like another folder's temporaries; a first job (update or repair) on an empty, partial or
// finished install, hand-made changes, an update over more patches, and now
// and then a repair. Both ways must leave the same tree and the same outcome
// after every job.
//
// The test prints its seed. Case i runs on seed + i, which a failure prints;
// to run many more cases, or one failing case again:
//
//   MB_DIFFERENTIAL_SEED=7 MB_DIFFERENTIAL_CASES=5000 build/tests/launcher_tests --gtest_filter='RememberedAndPlainAccess.*'
//   MB_DIFFERENTIAL_SEED=<case seed> MB_DIFFERENTIAL_CASES=1 build/tests/launcher_tests --gtest_filter='RememberedAndPlainAccess.*'

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <ranges>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brondal-patch/file_ops.hpp"
#include "brondal-patch/path_resolver.hpp"
#include "brondal-patch/temporary_names.hpp"
#include "feed/expected_file.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/update_job.hpp"
#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t default_cases = 40;  // a sanitized run looks for other faults, and is slow
#else
constexpr std::uint64_t default_cases = 300;
#endif
constexpr std::uint64_t default_seed = 20261214;

std::uint64_t number_from_environment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

private:
    std::mt19937_64 engine_;
};

// Names of folders and files alike, so that a folder of one version can be a
// file of the next. Only A to Z are folded: "Ärger" and "ärger" are two names.
const std::vector<std::string> names = {"a", "b", "data", "x y", "ärger", "Ärger", "é", "c.dat", "sub"};

using Components = std::vector<std::string>;

std::string joined(const Components& path) {
    std::string text;
    for (const std::string& c : path) text += (text.empty() ? "" : "/") + c;
    return text;
}

Components random_path(Random& random) {
    Components path(1 + random.below(3));
    for (std::string& c : path) c = random.pick(names);
    return path;
}

std::string spell_name(Random& random, const std::string& name) {
    std::string spelled = name;
    const std::size_t how = random.below(4);
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        char& c = spelled[i];
        if (c < 'a' || c > 'z') continue;
        if (how == 1 || (how == 2 && i == 0) || (how == 3 && random.chance(0.4))) c = static_cast<char>(c - 'a' + 'A');
    }
    return spelled;
}

// A record's path: each name in some letter case, either separator, and now
// and then a "." component.
std::string spell(Random& random, const Components& path) {
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) text += random.chance(0.3) ? '\\' : '/';
        if (random.chance(0.1)) text += random.chance(0.5) ? "./" : ".\\";
        text += spell_name(random, path[i]);
    }
    return text;
}

// Where a spelled path lies on disk: the separators made "/", "." dropped.
std::string on_disk(const std::string& spelled) {
    std::string text;
    std::string part;
    const auto flush = [&] {
        if (!part.empty() && part != ".") text += (text.empty() ? "" : "/") + part;
        part.clear();
    };
    for (const char c : spelled) {
        if (c == '/' || c == '\\') flush();
        else part += c;
    }
    flush();
    return text;
}

// An on-disk path with its names in some other letter case.
std::string respell(Random& random, const std::string& path) {
    std::string text;
    std::string name;
    for (const char c : path + "/") {
        if (c != '/') {
            name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            continue;
        }
        text += (text.empty() ? "" : "/") + spell_name(random, name);
        name.clear();
    }
    return text;
}

std::string content(Random& random) {
    // Now and then one too large to be written beside others.
    if (random.chance(0.005))
        return patterned_content((1 << 20) + 1, static_cast<std::uint32_t>(random.below(4)));
    return fmt::format("content {}", random.below(40));
}

// The release's files as its records leave them, by canonical path, to give
// later records the right base digests (most of the time).
struct Model {
    std::map<std::string, std::pair<Components, std::string>> files;

    bool clashes(const Components& path) const {
        for (std::size_t n = 1; n < path.size(); ++n)
            if (files.contains(joined(Components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)))))
                return true;
        const std::string below = joined(path) + "/";
        const auto next = files.lower_bound(below);
        return next != files.end() && next->first.starts_with(below);
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& [key, file] : files) out.push_back(key);
        return out;
    }
};

struct Scenario {
    ReleaseSpec first;   // what the first job sees
    ReleaseSpec second;  // the same release with all its patches
    std::vector<std::pair<std::string, std::string>> install;  // on-disk path, content ("/" ends a folder)
    bool install_folder_exists = true;
    bool first_job_repairs = false;
    bool last_repair = false;
    // Files named like another's temporary that nothing else in the release
    // clashes with: a repair that went through leaves each in place.
    std::vector<ReleaseFile> kept;
    // Temporaries a cut-off run left, by their path on disk: a repair that
    // went through removes them.
    std::vector<std::string> left;
    // The same where a later patch puts a folder: after a repair that went
    // through, no file stands there.
    std::vector<std::string> in_the_way;
    // Folders where a later patch folds what a cut-off run left ("t4", "t5"),
    // and whether the install holds nothing of them but the base's files and
    // that run's temporaries: then no job may fail there.
    std::vector<std::string> folded;
    bool folds_untouched = false;
    // Files of the user's shaped like another folder's temporaries, by their
    // path on disk: every job keeps them as they were.
    std::vector<std::string> users;
};

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Whether two paths, A to Z lowered, name one file or one lies below the other.
bool overlap(const std::string& a, const std::string& b) {
    const std::string x = expected_file_key(a);
    const std::string y = expected_file_key(b);
    return x == y || x.starts_with(y + "/") || y.starts_with(x + "/");
}

std::vector<PatchEntrySpec> patch_entries(Random& random, Model& model) {
    std::vector<PatchEntrySpec> entries;
    const std::size_t operations = 1 + random.below(5);
    for (std::size_t op = 0; op < operations; ++op) {
        const std::vector<std::string> keys = model.keys();
        const std::size_t what = keys.empty() ? 0 : random.below(10);
        if (what <= 2) {
            Components path = random_path(random);
            if (model.files.contains(joined(path)) || (model.clashes(path) && !random.chance(0.1))) continue;
            const std::string bytes = content(random);
            entries.push_back(new_file(spell(random, path), bytes));
            model.files[joined(path)] = {path, bytes};
        } else if (what <= 5) {
            auto& [path, before] = model.files[random.pick(keys)];
            const std::string bytes = content(random);
            const std::string base = random.chance(0.1) ? std::string("not the base") : before;
            const FileKind kind = random.chance(0.5) ? FileKind::Merged : FileKind::Replaced;
            entries.push_back(changed_file(spell(random, path), kind, bytes, base));
            before = bytes;
        } else if (what <= 7) {
            const std::string key = random.pick(keys);
            entries.push_back(removed_file(spell(random, model.files[key].first), model.files[key].second));
            model.files.erase(key);
        } else if (what == 8) {
            // A folder becomes a file: what lay below it goes first.
            const Components path = model.files[random.pick(keys)].first;
            if (path.size() < 2) continue;
            const Components folder(path.begin(), path.end() - 1);
            const std::string below = joined(folder) + "/";
            for (const std::string& key : keys) {
                if (!key.starts_with(below)) continue;
                entries.push_back(removed_file(spell(random, model.files[key].first), model.files[key].second));
                model.files.erase(key);
            }
            const std::string bytes = content(random);
            entries.push_back(new_file(spell(random, folder), bytes));
            model.files[joined(folder)] = {folder, bytes};
        } else {
            // A file becomes a folder.
            const std::string key = random.pick(keys);
            Components path = model.files[key].first;
            if (path.size() > 2) continue;
            entries.push_back(removed_file(spell(random, path), model.files[key].second));
            model.files.erase(key);
            path.push_back(random.pick(names));
            const std::string bytes = content(random);
            entries.push_back(new_file(spell(random, path), bytes));
            model.files[joined(path)] = {path, bytes};
        }
    }
    return entries;
}

Scenario make_scenario(std::uint64_t seed) {
    Random random(seed);
    Scenario s;
    Model model;
    BaseSpec base{1000, {}};
    for (std::size_t n = 2 + random.below(10); n > 0; --n) {
        const Components path = random_path(random);
        // Now and then one file named twice, or a file and another below it.
        if (model.files.contains(joined(path)) && !random.chance(0.3)) continue;
        if (model.clashes(path) && !random.chance(0.05)) continue;
        const std::string bytes = content(random);
        base.files.push_back(ReleaseFile{spell(random, path), bytes});
        model.files[joined(path)] = {path, bytes};
    }
    // Names a write of another file may go through: "n.patch-tmp" and the
    // names after it beside "n" (reached through "." or in other letters,
    // written before or after it), the version file's, and one in a folder
    // that differs from n's only by a letter beyond ASCII.
    std::vector<ReleaseFile> kept;
    if (random.chance(0.25)) {
        const std::size_t before = base.files.size();
        const std::string folder = random.chance(0.5) ? std::string() : random.pick(names) + "/";
        const std::vector<std::string> spellings = {"./n", "n", "N", "x\\n"};
        const std::string& n = random.pick(spellings);
        const std::string n_folder = n == "x\\n" ? folder + "x/" : folder;
        base.files.push_back(ReleaseFile{folder + n, content(random)});
        base.files.push_back(ReleaseFile{n_folder + "n.patch-tmp", content(random)});
        if (random.chance(0.5)) base.files.push_back(ReleaseFile{n_folder + "N.PATCH-TMP-1", content(random)});
        if (random.chance(0.3)) base.files.push_back(ReleaseFile{"content-version.txt.patch-tmp", content(random)});
        if (random.chance(0.3)) {
            base.files.push_back(ReleaseFile{"\u00c4/n", content(random)});
            base.files.push_back(ReleaseFile{"\u00e4/n.patch-tmp", content(random)});
        }
        kept.assign(base.files.begin() + static_cast<std::ptrdiff_t>(before), base.files.end());
    }
    // A cut-off update's temporaries beside names the release holds in
    // other folders, and files of the user's shaped like the temporaries of
    // another folder's files. Folders of their own, which no other record
    // names, so that nothing else of the case removes or rewrites them.
    std::vector<std::pair<std::string, std::string>> planted;
    // A file of the base alone: kept out of the model, so that no patch
    // changes, removes or moves it, and never where another record of the
    // base already names that file or a folder of it.
    const auto release_file = [&](const std::string& path) {
        const std::string bytes = content(random);
        if (std::ranges::any_of(base.files, [&](const ReleaseFile& file) { return overlap(on_disk(file.path), path); }))
            return;
        base.files.push_back(ReleaseFile{path, bytes});
    };
    if (random.chance(0.25)) {
        // Spelled so in every record: a twin folder in other letters, which
        // the hand-made files below may make, is another folder.
        const std::string here = random.chance(0.5) ? "t1/" : "T1/";
        release_file(here + "n");
        release_file("t2/save.cfg");
        const std::vector<std::string> elsewhere = {"t2/n.patch-tmp", "t2/n.patch-tmp/readme.txt", "n.patch-tmp",
                                                    "t2/N.PATCH-TMP-1"};
        release_file(random.pick(elsewhere));
        if (random.chance(0.5)) release_file(here + "N.PATCH-TMP");
        // Where an update of "n" cut off may have left its temporary.
        const std::vector<std::string> left = {"n.patch-tmp", "n.patch-tmp-1", "n.patch-tmp-2"};
        planted.emplace_back(here + random.pick(left), "cut off");
        for (const char* user : {"save.cfg.patch-tmp", "content-version.txt.patch-tmp"})
            if (random.chance(0.5)) s.users.push_back(here + user);
        if (random.chance(0.5)) s.users.push_back("t2/n.patch-tmp-7");
    }
    // A cut-off update's temporary in a folder that a later patch turns into
    // a file, and one at a name that a later patch gives to a folder (in
    // other letters now and then): the next job clears each before it writes
    // there. Files of the base alone, out of the model, as above.
    std::vector<PatchEntrySpec> folds;
    std::vector<std::string> in_the_way;
    const auto base_file = [&](const std::string& path) -> std::optional<std::string> {
        const std::size_t before = base.files.size();
        release_file(path);
        if (base.files.size() == before) return std::nullopt;
        return base.files.back().content;
    };
    if (random.chance(0.25)) {
        if (const auto bytes = base_file("t4/s/n")) {
            const std::string folder = random.chance(0.5) ? "t4" : "t4/s";
            planted.emplace_back("t4/s/" + random.pick(std::vector<std::string>{"n.patch-tmp", "n.patch-tmp-1"}),
                                 "cut off");
            folds.push_back(removed_file(random.chance(0.5) ? "t4/s/n" : "T4/S/N", *bytes));
            folds.push_back(new_file(random.chance(0.5) ? folder : respell(random, folder), content(random)));
        }
    }
    if (random.chance(0.25) && base_file("t5/n")) {
        const std::string name = random.pick(std::vector<std::string>{"n.patch-tmp", "N.PATCH-TMP", "n.patch-tmp-1"});
        folds.push_back(new_file("t5/" + name + "/x", content(random)));
        in_the_way.push_back("t5/" + expected_file_key(name));
    }
    // Names of 240 to 255 bytes, now and then with a name a write of one of
    // them would go through first; a temporary a cut-off run left of one.
    if (random.chance(0.2)) {
        const std::vector<std::string> letters = {"x", "\u00e4", "\u20ac"};
        std::vector<std::string> long_names;
        for (std::size_t n = 1 + random.below(3); n > 0; --n) {
            const std::string& letter = random.pick(letters);
            const std::size_t size = 240 + random.below(16);
            std::string name = repeated(letter, size / letter.size());
            name += repeated("q", size - name.size());
            long_names.push_back(name);
            release_file("t3/" + name);
        }
        const std::string& name = random.pick(long_names);
        if (random.chance(0.5)) release_file("t3/" + temporary_candidate(name, 0));
        planted.emplace_back("t3/" + temporary_candidate(name, static_cast<unsigned>(random.below(3))), "cut off");
    }

    // Folders spelled like the work folders, never exactly so.
    if (random.chance(0.15)) {
        const std::vector<std::string> spellings = {"Patch-Cache", "PATCH-CACHE", "patch-Cache",
                                                    "Patch-Backup", "PATCH-backup", "patch-backuP"};
        const std::string& folder = random.pick(spellings);
        base.files.push_back(ReleaseFile{folder + "/" + random.pick(names), content(random)});
    }
    // Files through a folder link inside the install, and through the folder.
    const bool linked = random.chance(0.15);
    if (linked) {
        for (std::size_t n = 1 + random.below(40); n > 0; --n) {
            const std::string name = fmt::format("f{:02}", random.below(40));
            base.files.push_back(ReleaseFile{(random.chance(0.5) ? "link/" : "real/") + spell_name(random, name),
                                             content(random)});
        }
    }
    // Enough small files for several threads, their folder spelled every which way.
    if (random.chance(0.2)) {
        const std::string folder = random.pick(names);
        for (std::size_t n = 33 + random.below(24); n > 0; --n) {
            const Components path{folder, fmt::format("f{:02}.bin", n)};
            if (model.clashes(path)) break;
            const std::string bytes = content(random);
            base.files.push_back(ReleaseFile{spell(random, path), bytes});
            model.files[joined(path)] = {path, bytes};
        }
        // One of them named again with the other separator, which sorts after
        // the whole folder: the two records go to the threads far apart.
        if (random.chance(0.5)) {
            const Components path{folder, "f01.bin"};
            if (model.files.contains(joined(path)))
                base.files.push_back(ReleaseFile{spell_name(random, folder) + "\\f01.bin", content(random)});
        }
    }
    std::vector<PatchSpec> patches(random.below(4));
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const auto version = static_cast<std::uint32_t>(1000 + i);
        patches[i] = PatchSpec{fmt::format("p{}", i + 1), version, version + 1, patch_entries(random, model)};
    }
    if (!patches.empty() && !folds.empty()) {
        auto& later = patches[random.below(patches.size())].entries;
        later.insert(later.end(), folds.begin(), folds.end());
        for (const PatchEntrySpec& entry : folds) {
            const std::string top = on_disk(entry.path).substr(0, 2);
            if (std::ranges::find(s.folded, top) == s.folded.end()) s.folded.push_back(top);
        }
    }
    std::optional<BuildSpec> program;
    if (random.chance(0.4)) {
        program = BuildSpec{"1.0.0", {}};
        // The feed allows only plain ASCII names there, separated by "/".
        const std::vector<std::string> plain_names = {"a", "B", "data", "Data", "c.dat", "sub", "n", "n.patch-tmp"};
        for (std::size_t n = 1 + random.below(3); n > 0; --n) {
            std::string path = random.pick(plain_names);
            for (std::size_t depth = random.below(3); depth > 0; --depth) path += "/" + random.pick(plain_names);
            program->files.push_back(ReleaseFile{path, content(random)});
        }
    }

    // What the release's other records, the program's included, leave alone.
    std::vector<std::string> others = model.keys();
    if (program)
        for (const ReleaseFile& file : program->files) others.push_back(file.path);
    for (const ReleaseFile& file : kept) {
        const std::string path = on_disk(file.path);
        if (std::ranges::none_of(others, [&](const std::string& other) { return overlap(path, other); }))
            s.kept.push_back(ReleaseFile{path, file.content});
    }

    s.second.base = base;
    s.second.patches = patches;
    s.second.program = program;
    s.first = s.second;
    s.first.patches.resize(random.below(patches.size() + 1));

    // The install before the first job: nothing, the base as a finished
    // install would hold it, or a few files of the release and of others.
    const std::size_t kind = random.below(10);
    s.folds_untouched = kind < 5;
    if (kind < 3) {
        s.install_folder_exists = random.chance(0.5);
    } else if (kind < 5) {
        for (const ReleaseFile& file : base.files) s.install.emplace_back(on_disk(file.path), file.content);
        s.install.emplace_back("content-version.txt", "1000\r\nbase\r\n");
    } else {
        for (std::size_t n = 1 + random.below(12); n > 0; --n) {
            std::string path = on_disk(spell(random, random_path(random)));
            std::string bytes = "other";
            if (!base.files.empty() && random.chance(0.7)) {
                const ReleaseFile& file = random.pick(base.files);
                path = respell(random, on_disk(file.path));
                bytes = random.chance(0.5) ? file.content : std::string("edited");
            }
            if (random.chance(0.1)) s.install.emplace_back(path + "/", "");  // a folder where a file goes
            else s.install.emplace_back(path, bytes);
        }
        if (random.chance(0.3)) s.install.emplace_back("content-version.txt", "1000\r\nbase\r\n");
    }
    // What a cut-off run left is a temporary only where the release, its
    // program files included, holds no such entry itself; a file of the
    // user's only where no record names it either.
    const auto named_by_a_record = [&](const std::string& path) {
        return std::ranges::any_of(base.files, [&](const ReleaseFile& file) { return overlap(on_disk(file.path), path); }) ||
               std::ranges::any_of(others, [&](const std::string& other) { return overlap(path, other); });
    };
    for (const auto& [path, bytes] : planted) {
        if (named_by_a_record(path)) continue;
        s.install.emplace_back(path, bytes);
        s.left.push_back(path);
    }
    // Named by a record of a later patch, which is what they are here for.
    if (!patches.empty())
        for (const std::string& path : in_the_way) {
            s.install.emplace_back(path, "cut off");
            s.in_the_way.push_back(path);
        }
    std::erase_if(s.users, named_by_a_record);
    for (const std::string& path : s.users) s.install.emplace_back(path, "the user's");
    if (linked) {
        // Now and then a link that leads nowhere until the job makes its folder.
        if (random.chance(0.7)) s.install.emplace_back("real/", "");
        s.install.emplace_back("link", "-> real");
    }
    // Work folders a run cut off left behind.
    if (random.chance(0.1)) s.install.emplace_back("patch-cache/0123", "a member");
    if (random.chance(0.1)) s.install.emplace_back("patch-backup/1001/created.txt", "");
    s.first_job_repairs = random.chance(0.5);
    s.last_repair = random.chance(0.5);
    return s;
}

// Every entry below `root` by its path: "D" for a folder, "F " and the
// digest of its content for a file.
using Tree = std::map<std::string, std::string>;

std::string file_digest(const fs::path& file) {
    auto digest = hash_file_sha256(file);
    return digest ? *digest : display_patch_error(digest.error());
}

Tree tree_of(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    if (!fs::exists(root, ec)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).string();
        if (it->is_directory()) tree[path] = "D";
        else if (it->is_regular_file()) tree[path] = "F " + file_digest(it->path());
        else tree[path] = "O";
    }
    return tree;
}

void lay_out(const fs::path& root, const Scenario& s) {
    if (!s.install_folder_exists) return;
    fs::create_directories(root);
    for (const auto& [path, bytes] : s.install) {
        std::error_code ec;
        if (bytes.starts_with("-> ")) {
            fs::create_directory_symlink(bytes.substr(3), root / path, ec);
            continue;
        }
        if (path.ends_with('/')) {
            fs::create_directories(root / path, ec);
            continue;
        }
        fs::create_directories((root / path).parent_path(), ec);
        if (ec || fs::is_directory(root / path, ec)) continue;
        write_file(root / path, bytes);
    }
}

// Changes between the jobs, as the user or the game might make them; chosen
// from the tree as it stands, which is the same in both runs up to here.
void disturb(const fs::path& root, Random& random) {
    for (std::size_t n = random.below(3); n > 0; --n) {
        std::vector<fs::path> files, folders;
        std::error_code ec;
        if (!fs::exists(root, ec)) return;
        for (const auto& [path, what] : tree_of(root)) (what == "D" ? folders : files).push_back(root / path);
        const std::size_t what = random.below(4);
        if (what == 0 && !files.empty()) {
            fs::remove(random.pick(files));
        } else if (what == 1 && !files.empty()) {
            write_file(random.pick(files), "changed by hand");
        } else if (what == 2 && !folders.empty()) {
            // A twin beside a folder, its name in another letter case.
            const fs::path folder = random.pick(folders);
            const fs::path twin = folder.parent_path() / spell_name(random, folder.filename().string());
            fs::create_directories(twin, ec);
            if (!ec) write_file(twin / "beside.txt", "a file of no release");
        } else {
            const fs::path file = root / on_disk(spell(random, random_path(random)));
            fs::create_directories(file.parent_path(), ec);
            if (!ec && !fs::is_directory(file, ec)) write_file(file, "put there by hand");
        }
    }
}

struct Observation {
    std::string outcome;
    Tree tree;
};

std::string error_text(const PatchError& error, const fs::path& root) {
    std::string text = display_patch_error(error);
    const std::string folder = root.string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "<install>");
    return text;
}

std::vector<Observation> run(const Scenario& s, std::uint64_t seed, InstallAccess access, const fs::path& root,
                             const fs::path& first_release, const fs::path& second_release) {
    const auto context = [&](const fs::path& release) {
        JobContext c = folder_context(root, release, release_signer());
        c.install_access = access;
        return c;
    };
    const auto repair = [&](const fs::path& release) {
        auto count = repair_job(context(release), silent_notify);
        return count ? fmt::format("ok, {} files put right", *count) : error_text(count.error(), root);
    };
    const auto update = [&](const fs::path& release) {
        auto updated = update_job(context(release), silent_notify);
        return updated ? std::string("ok") : error_text(updated.error(), root);
    };

    std::vector<Observation> seen;
    lay_out(root, s);
    std::string outcome = s.first_job_repairs ? repair(first_release) : update(first_release);
    seen.push_back({std::move(outcome), tree_of(root)});
    Random hand(seed ^ 0x5eed);
    disturb(root, hand);
    outcome = update(second_release);
    seen.push_back({std::move(outcome), tree_of(root)});
    if (s.last_repair) {
        outcome = repair(second_release);
        seen.push_back({std::move(outcome), tree_of(root)});
    }
    return seen;
}

// After a repair that went through, every file named like another's
// temporary is in place, and stays so through another repair the plain way.
// Both ways losing the same file would otherwise pass unseen.
std::string settled(const Scenario& s, const std::vector<Observation>& seen, const fs::path& root,
                    const fs::path& second_release) {
    if (!s.last_repair || !seen.back().outcome.starts_with("ok") || s.kept.empty()) return "ok";
    const auto problem = [&]() -> std::string {
        InstallPathResolver resolver(root, InstallAccess::Plain);
        for (const ReleaseFile& file : s.kept) {
            auto found = resolve_install_path(resolver, file.path);
            if (!found || !*found) return file.path + " is missing";
            // Of twins that differ only in letter case the path takes the one
            // its folder lists later, which a write may change: the other
            // may be the one written.
            std::size_t twins = 0;
            for (const auto& entry : fs::directory_iterator((*found)->parent_path()))
                if (expected_file_key(entry.path().filename().string()) ==
                    expected_file_key((*found)->filename().string()))
                    ++twins;
            if (twins > 1) continue;
            if (read_file(**found) != file.content) return file.path + " has other content";
        }
        return "ok";
    };
    if (std::string first = problem(); first != "ok") return first;
    JobContext c = folder_context(root, second_release, release_signer());
    c.install_access = InstallAccess::Plain;
    // A release with a file where another record's folder goes can fail the
    // next repair, which is not the question here.
    if (!repair_job(c, silent_notify)) return "ok";
    if (std::string again = problem(); again != "ok") return "after another repair: " + again;
    return "ok";
}

// After a repair that went through, no temporary a cut-off run left is
// there, and the user's files are as the job before it left them.
std::string cleaned(const Scenario& s, const std::vector<Observation>& seen) {
    if (!s.last_repair || !seen.back().outcome.starts_with("ok")) return "ok";
    const Tree& before = seen[seen.size() - 2].tree;
    const Tree& after = seen.back().tree;
    for (const std::string& path : s.left)
        if (after.contains(path)) return path + ", a cut-off run's temporary, is still there";
    for (const std::string& path : s.in_the_way)
        if (const auto at = after.find(path); at != after.end() && at->second != "D")
            return path + ", a cut-off run's temporary, stands where the release has a folder";
    for (const std::string& path : s.users) {
        const auto was = before.find(path);
        if (was == before.end()) continue;
        const auto is = after.find(path);
        if (is == after.end() || is->second != was->second) return path + ", a file of the user's, was taken";
    }
    return "ok";
}

// No job fails where a later patch folds what a cut-off run left, unless
// the hand-made changes or the install's own files may stand there. Of an
// update whose repair failed too, the repair's failure is the question.
std::string unblocked(const Scenario& s, const std::vector<Observation>& seen, std::uint64_t seed) {
    if (s.folded.empty() || !s.folds_untouched || Random(seed ^ 0x5eed).below(3) != 0) return "ok";
    for (const Observation& step : seen) {
        std::string cause = step.outcome;
        constexpr std::string_view repair = "; the repair after it: ";
        if (const auto at = cause.rfind(repair); at != std::string::npos) cause.erase(0, at + repair.size());
        cause = expected_file_key(cause);  // the path in any letters
        for (const std::string& folder : s.folded)
            if (cause.find("<install>/" + folder) != std::string::npos)
                return fmt::format("a job failed where a later patch folds what a cut-off run left: {}", step.outcome);
    }
    return "ok";
}

// The first difference between two trees, for the failure message.
std::string first_difference(const Tree& remembered, const Tree& plain) {
    for (const auto& [path, what] : remembered) {
        const auto other = plain.find(path);
        if (other == plain.end()) return fmt::format("only as built: {} ({})", path, what.substr(0, 40));
        if (other->second != what)
            return fmt::format("{}: as built {}, plain {}", path, what.substr(0, 40), other->second.substr(0, 40));
    }
    for (const auto& [path, what] : plain)
        if (!remembered.contains(path)) return fmt::format("only plain: {} ({})", path, what.substr(0, 40));
    return "none";
}

TEST(RememberedAndPlainAccess, LeaveTheSameInstallAndOutcomeAfterEveryJob) {
    const std::uint64_t seed = number_from_environment("MB_DIFFERENTIAL_SEED", default_seed);
    const std::uint64_t cases = number_from_environment("MB_DIFFERENTIAL_CASES", default_cases);
    std::cout << fmt::format("differential run: seed {}, {} cases\n", seed, cases) << std::flush;

    // The cases make and remove many small files, which a folder in memory
    // does many times faster than a disk under load.
    std::error_code ec;
    const fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::size_t failures = 0;
    for (std::uint64_t i = 0; i < cases && failures < 3; ++i) {
        const std::uint64_t case_seed = seed + i;
        const Scenario scenario = make_scenario(case_seed);
        ScratchFolder scratch(parent);
        build_release(scratch / "first", scenario.first, release_signer());
        build_release(scratch / "second", scenario.second, release_signer());
        // Install folders of one length, so that no message differs by more than the folder.
        const auto remembered = run(scenario, case_seed, InstallAccess::Remembered, scratch / "r/install",
                                    scratch / "first", scratch / "second");
        const auto plain = run(scenario, case_seed, InstallAccess::Plain, scratch / "p/install", scratch / "first",
                               scratch / "second");
        bool same = remembered.size() == plain.size();
        for (std::size_t step = 0; same && step < remembered.size(); ++step) {
            if (remembered[step].outcome == plain[step].outcome && remembered[step].tree == plain[step].tree) continue;
            same = false;
            ADD_FAILURE() << fmt::format("case seed {} (MB_DIFFERENTIAL_SEED={} MB_DIFFERENTIAL_CASES=1), step {}:\n"
                                         "  as built: {}\n  plain:    {}\n  first difference in the tree: {}",
                                         case_seed, case_seed, step, remembered[step].outcome, plain[step].outcome,
                                         first_difference(remembered[step].tree, plain[step].tree));
        }
        if (same) {
            if (const std::string left = cleaned(scenario, remembered); left != "ok") {
                same = false;
                ADD_FAILURE() << fmt::format("case seed {} (MB_DIFFERENTIAL_SEED={} MB_DIFFERENTIAL_CASES=1): {}",
                                             case_seed, case_seed, left);
            }
        }
        if (same) {
            if (const std::string blocked = unblocked(scenario, remembered, case_seed); blocked != "ok") {
                same = false;
                ADD_FAILURE() << fmt::format("case seed {} (MB_DIFFERENTIAL_SEED={} MB_DIFFERENTIAL_CASES=1): {}",
                                             case_seed, case_seed, blocked);
            }
        }
        if (same) {
            const std::string again = settled(scenario, remembered, scratch / "r/install", scratch / "second");
            if (again != "ok") {
                same = false;
                std::string outcomes;
                for (const Observation& step : remembered) outcomes += "\n  " + step.outcome;
                ADD_FAILURE() << fmt::format("case seed {} (MB_DIFFERENTIAL_SEED={} MB_DIFFERENTIAL_CASES=1): "
                                             "the repair did not settle: {}; the jobs before:{}",
                                             case_seed, case_seed, again, outcomes);
            }
        }
        if (!same) ++failures;
    }
}

}  // namespace
}  // namespace mb::test
