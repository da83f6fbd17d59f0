#include "launcher/leftover_temporaries.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brondal-patch/install_writes.hpp"
#include "brondal-patch/temporary_names.hpp"
#include "launcher/writes_in_flight.hpp"
#include "platform/files.hpp"

namespace mb {

namespace {

namespace fs = std::filesystem;

// One spelling of a folder in the release ("" for the install folder), and
// where it leads.
struct Spelling {
    std::string written;
    fs::path path;
    FolderId id;
    std::size_t folder = 0;  // the folder on disk it reaches, as numbered below
};

// Folder listings read to tell whether the drive takes two names for one.
class Listings {
public:
    bool lists(const fs::path& folder, const std::string& name) {
        auto known = read_.find(folder.native());
        if (known == read_.end()) {
            auto listed = platform::list_folder_utf8(folder);
            known = read_.emplace(folder.native(), listed ? std::move(*listed) : std::vector<std::string>()).first;
        }
        return std::ranges::find(known->second, name) != known->second.end();
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> read_;
};

std::vector<std::string> names_below(const fs::path& root, const fs::path& path) {
    std::vector<std::string> names;
    auto at = path.begin();
    for (auto r = root.begin(); r != root.end() && at != path.end(); ++r, ++at) {
        if (r->empty()) break;  // a final separator of the root
    }
    for (; at != path.end(); ++at) names.push_back(at->native());
    return names;
}

// Whether the drive takes `a` and `b`, two folders below `root` whose paths
// differ at most in letters a drive may join, for one folder: wherever they
// spell a name apart, their folder does not list both.
bool joined(const fs::path& root, const fs::path& a, const fs::path& b, Listings& listings) {
    const std::vector<std::string> x = names_below(root, a);
    const std::vector<std::string> y = names_below(root, b);
    if (x.size() != y.size()) return false;
    fs::path folder = root;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i] && listings.lists(folder, x[i]) && listings.lists(folder, y[i])) return false;
        folder /= x[i];
    }
    return true;
}

class Folders {
public:
    explicit Folders(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
    std::size_t find(std::size_t at) {
        while (parent_[at] != at) at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace

void remove_leftover_temporaries(InstallPathResolver& resolver, const ExpectedFileMap& expected) {
    std::vector<std::string> paths;
    paths.reserve(expected.size());
    for (const auto& [key, entry] : expected)
        if (std::string path = without_dot_components(entry.path); !path.empty()) paths.push_back(std::move(path));

    // Each folder the release's files lie in, by its spelling there; the
    // install folder always.
    std::vector<Spelling> spellings{Spelling{}};
    {
        std::unordered_map<std::string_view, bool> seen{{"", true}};  // views into `paths`
        for (const std::string& path : paths) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string_view folder = std::string_view(path).substr(0, slash);
            if (seen.emplace(folder, true).second) spellings.push_back(Spelling{std::string(folder), {}, {}, 0});
        }
    }

    // Where each leads. A folder the job made holds no temporary but those
    // its own writes took away again, so it is not even looked at.
    std::vector<Spelling> looked;
    for (Spelling& spelling : spellings) {
        auto path = spelling.written.empty() ? Result<fs::path>(resolver.root)
                                             : resolve_or_join(resolver, spelling.written);
        if (!path || made_by_job(resolver, *path)) continue;
        const auto id = folder_id(*path);
        if (!id) continue;
        spelling.path = std::move(*path);
        spelling.id = *id;
        looked.push_back(std::move(spelling));
    }
    if (looked.empty()) return;

    // The folders on disk: one by identity, or by the drive's answer for
    // spellings that differ only in letters it may join (exFAT through FUSE
    // gives one folder two inode numbers).
    Folders folders(looked.size());
    std::map<FolderId, std::size_t> by_id;
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        const auto [first, added] = by_id.try_emplace(looked[i].id, i);
        if (!added) folders.join(i, first->second);
        by_key[loose_name_key(looked[i].written)].push_back(i);
    }
    Listings listings;
    for (const auto& [key, alike] : by_key)
        for (std::size_t a = 0; a < alike.size(); ++a)
            for (std::size_t b = a + 1; b < alike.size(); ++b) {
                const Spelling& x = looked[alike[a]];
                const Spelling& y = looked[alike[b]];
                if (folders.find(alike[a]) == folders.find(alike[b])) continue;
                if (joined(resolver.root, x.path, y.path, listings)) folders.join(alike[a], alike[b]);
            }

    // The release's entries of each folder, gathered from all its spellings.
    std::unordered_map<std::string_view, std::size_t> folder_of;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        looked[i].folder = folders.find(i);
        folder_of.emplace(looked[i].written, looked[i].folder);
    }
    std::vector<std::optional<ReleaseFolder>> release(looked.size());
    for (const Spelling& spelling : looked)
        if (!release[spelling.folder]) release[spelling.folder].emplace(spelling.written.empty());
    if (const auto root = folder_of.find(""); root != folder_of.end()) release[root->second].emplace(true);
    const bool below_root = folder_of.size() > 1 || !folder_of.contains("");
    for (const std::string& path : paths) {
        std::size_t start = 0;
        for (;;) {
            const auto slash = path.find('/', start);
            const std::string_view folder = std::string_view(path).substr(0, start == 0 ? 0 : start - 1);
            const std::string_view name = std::string_view(path).substr(start, slash - start);
            if (const auto at = folder_of.find(folder); at != folder_of.end())
                release[at->second]->add(name, slash == std::string::npos);
            // Only the install folder is looked into: its names are all there is to know.
            if (slash == std::string::npos || !below_root) break;
            start = slash + 1;
        }
    }

    std::vector<bool> listed(looked.size(), false);
    for (const Spelling& spelling : looked) {
        if (listed[spelling.folder]) continue;
        listed[spelling.folder] = true;
        auto listing = platform::list_folder_utf8(spelling.path);
        if (!listing) continue;
        const auto lists = [&](const std::string& name) { return std::ranges::find(*listing, name) != listing->end(); };
        const auto stands = [&](const std::string& name) {
            std::error_code ec;
            return fs::symlink_status(spelling.path / name, ec).type() != fs::file_type::not_found && !ec;
        };
        for (const std::string& name : *listing)
            if (release[spelling.folder]->is_leftover(name, lists, stands))
                (void)remove_install_file(resolver, spelling.path / name);
    }
}

}  // namespace mb
