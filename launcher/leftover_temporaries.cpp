#include "launcher/leftover_temporaries.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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

// Folder listings read to tell which name a folder lists for a spelling the
// drive may have taken for it.
class Listings {
public:
    // The name the folder lists for `name`: itself when listed, else the one
    // name it lists under the same loose key; none when it lists no such
    // name, or several.
    std::optional<std::string> listed_for(const fs::path& folder, const std::string& name) {
        auto known = read_.find(folder.native());
        if (known == read_.end()) {
            Listing listing;
            if (auto names = platform::list_folder_utf8(folder))
                for (std::string& listed : *names) {
                    listing.by_key[loose_name_key(listed)].push_back(listed);
                    listing.names.insert(std::move(listed));
                }
            known = read_.emplace(folder.native(), std::move(listing)).first;
        }
        if (known->second.names.contains(name)) return name;
        const auto alike = known->second.by_key.find(loose_name_key(name));
        if (alike == known->second.by_key.end() || alike->second.size() != 1) return std::nullopt;
        return alike->second.front();
    }

private:
    struct Listing {
        std::unordered_set<std::string> names;
        std::unordered_map<std::string, std::vector<std::string>> by_key;
    };
    std::unordered_map<std::string, Listing> read_;
};

// The path of the folder `path` (below `root`) in the names its folders list:
// one for every spelling the drive takes for it. None where that cannot be
// told from the listings.
std::optional<std::string> listed_path(const fs::path& root, const fs::path& path, Listings& listings) {
    auto at = path.begin();
    for (auto r = root.begin(); r != root.end() && at != path.end(); ++r, ++at) {
        if (r->empty()) break;  // a final separator of the root
    }
    fs::path folder = root;
    std::string listed;
    for (; at != path.end(); ++at) {
        const auto name = listings.listed_for(folder, at->native());
        if (!name) return std::nullopt;
        listed += '/';
        listed += *name;
        folder /= *name;
    }
    return listed;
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
    // Each folder the release's files lie in, by its spelling there; the
    // install folder always.
    std::vector<Spelling> spellings{Spelling{}};
    {
        std::unordered_set<std::string> seen{""};
        for (const auto& [key, entry] : expected) {
            std::string path = without_dot_components(entry.path);
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) continue;
            path.resize(slash);
            if (seen.insert(path).second) spellings.push_back(Spelling{std::move(path), {}, {}, 0});
        }
    }

    // Where each leads.
    std::vector<Spelling> looked;
    for (Spelling& spelling : spellings) {
        auto path = spelling.written.empty() ? Result<fs::path>(resolver.root)
                                             : resolve_or_join(resolver, spelling.written);
        if (!path) continue;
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
    for (const auto& [key, alike] : by_key) {
        if (alike.size() < 2) continue;
        // Spellings that lead to the same names listed are one folder; one
        // whose names the listings cannot tell is taken for each of them.
        std::unordered_map<std::string, std::size_t> by_listed;
        std::vector<std::size_t> untold;
        for (const std::size_t i : alike) {
            if (const auto listed = listed_path(resolver.root, looked[i].path, listings)) {
                const auto [first, added] = by_listed.try_emplace(*listed, i);
                if (!added) folders.join(i, first->second);
            } else {
                untold.push_back(i);
            }
        }
        for (const std::size_t i : untold)
            for (const std::size_t other : alike) folders.join(i, other);
    }

    // Each folder is listed once; only one that lists a name shaped like a
    // temporary needs the release's entries there.
    struct Judged {
        const Spelling* spelling;
        std::vector<std::string> listing;
    };
    std::unordered_map<std::size_t, Judged> judged;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        looked[i].folder = folders.find(i);
        if (judged.contains(looked[i].folder)) continue;
        auto listing = platform::list_folder_utf8(looked[i].path);
        if (!listing || std::ranges::none_of(*listing, shaped_like_temporary)) {
            judged.emplace(looked[i].folder, Judged{nullptr, {}});
            continue;
        }
        judged.emplace(looked[i].folder, Judged{&looked[i], std::move(*listing)});
    }
    std::erase_if(judged, [](const auto& folder) { return folder.second.spelling == nullptr; });
    if (judged.empty()) return;

    // The release's entries of those folders, gathered from all their spellings.
    std::unordered_map<std::string_view, ReleaseFolder*> folder_of;
    std::unordered_map<std::size_t, ReleaseFolder> release;
    for (const Spelling& spelling : looked) {
        if (!judged.contains(spelling.folder)) continue;
        ReleaseFolder& folder = release.try_emplace(spelling.folder, false).first->second;
        if (spelling.written.empty()) folder = ReleaseFolder(true);
        folder_of.emplace(spelling.written, &folder);
    }
    for (const auto& [key, entry] : expected) {
        const std::string path = without_dot_components(entry.path);
        if (path.empty()) continue;
        std::size_t start = 0;
        for (;;) {
            const auto slash = path.find('/', start);
            const std::string_view folder = std::string_view(path).substr(0, start == 0 ? 0 : start - 1);
            if (const auto at = folder_of.find(folder); at != folder_of.end())
                at->second->add(std::string_view(path).substr(start, slash - start), slash == std::string::npos);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }

    for (const auto& [folder, judging] : judged) {
        const fs::path& path = judging.spelling->path;
        const std::vector<std::string>& listing = judging.listing;
        const auto lists = [&](const std::string& name) { return std::ranges::find(listing, name) != listing.end(); };
        const auto stands = [&](const std::string& name) {
            std::error_code ec;
            return fs::symlink_status(path / name, ec).type() != fs::file_type::not_found && !ec;
        };
        const auto a_file = [&](const std::string& name) {
            std::error_code ec;
            return fs::symlink_status(path / name, ec).type() == fs::file_type::regular && !ec;
        };
        for (const std::string& name : listing)
            if (shaped_like_temporary(name) && release.at(folder).is_leftover(name, a_file(name), lists, stands))
                (void)remove_install_file(resolver, path / name);
    }
}

}  // namespace mb
