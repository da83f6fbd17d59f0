// Writes the releases that bench/run times the launcher on, streaming each
// member into its pack so that a release of gigabytes needs little memory.
//
//   large: a base pack of about 1,000 MiB (members up to 64 MiB) and three
//          patches of about 340 MiB each, plus program files;
//   many:  a base of 50,000 small files in 500 folders named in mixed letter
//          case, one patch, plus program files.
//
// Each release gets two feeds: <out>/full (base, patches, program) and
// <out>/base-only (the same base and program, no patches), so that an install
// at the base's content version can be made and then patched.
//
// usage: make_bench_release <seed file> <out folder> large|many

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "bench/bench_support.hpp"
#include "brondal-patch/file_ops.hpp"
#include "feed/sha256.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/signing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mb;

constexpr std::uint64_t MiB = 1 << 20;

// Appends zstd members to one pack file and keeps its table.
class PackStream {
public:
    // The stem may hold a slash, as patches/1001-bench does, hence create_directories; every
    // member of this pack is compressed at level 3 on four worker threads.
    PackStream(const fs::path& release, std::string stem) : release_(release), stem_(std::move(stem)) {
        fs::create_directories(release_ / stem_);
        file_ = std::fopen((release_ / stem_ / "files.pack").c_str(), "wb");
        if (file_ == nullptr) throw std::runtime_error("cannot write the pack " + stem_);
        ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_nbWorkers, 4);
    }
    ~PackStream() {
        if (file_ != nullptr) std::fclose(file_);
    }

    // The member's name; content already in the pack is stored once.
    std::string add(std::string_view content) {
        std::string name = hash_bytes_sha256(content);
        if (table_.contains(name)) return name;
        // frame_ is reused between calls and grown to zstd's worst-case bound, so ZSTD_compress2
        // always has room for a whole frame.
        frame_.resize(ZSTD_compressBound(content.size()));
        const std::size_t n =
            ZSTD_compress2(context_.get(), frame_.data(), frame_.size(), content.data(), content.size());
        if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
        if (std::fwrite(frame_.data(), 1, n, file_) != n) throw std::runtime_error("cannot write the pack " + stem_);
        // Each slice records where its frame starts and how long it is: a first frame of 1,000
        // bytes gets {0, 1000}, a following one of 500 bytes {1000, 500}.
        table_[name] = Slice{size_, n};
        size_ += n;
        return name;
    }

    std::uint64_t size() const { return size_; }

    // Called once, after the last add: it closes the pack, hashes the file as it lies on disk,
    // writes the table JSON beside it and returns both paths relative to the release with their
    // digests and the pack's size.
    PackRef finish() {
        if (std::fclose(file_) != 0) throw std::runtime_error("cannot write the pack " + stem_);
        // Cleared so the destructor does not close the file a second time.
        file_ = nullptr;
        PackRef ref;
        ref.path = stem_ + "/files.pack";
        ref.table = stem_ + "/files.table.json";
        const auto digest = hash_file_sha256(release_ / ref.path);
        if (!digest) throw std::runtime_error("cannot hash the pack " + stem_);
        ref.sha256 = *digest;
        ref.bytes = size_;
        const std::string table = test::pack_table_json(table_);
        test::write_file(release_ / ref.table, table);
        ref.table_sha256 = test::sha256_of(table);
        return ref;
    }

private:
    fs::path release_;
    std::string stem_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context_{ZSTD_createCCtx(), &ZSTD_freeCCtx};
    std::string frame_;
    PackTable table_;
    std::uint64_t size_ = 0;
};

struct Shape {
    // Checked before each file is added, so the last file can carry the pack past this by up to
    // one compressed member.
    std::uint64_t base_pack_bytes;  // stop adding base files past this
    std::uint64_t patch_pack_bytes;
    int patches;
    std::vector<std::uint64_t> sizes;  // file sizes, taken in turn
    int folders;
    std::uint64_t base_file_limit;  // at most this many base files
};

// With 40 folders, index 5 and version 1000: folder 5 gives Data and Zone, index 5 gives Tile and
// DDS, so the path is Data/Zone5/Tile_1000_5.DDS.
std::string asset_path(const Shape& shape, std::uint64_t index, int version) {
    const std::uint64_t folder = index % static_cast<std::uint64_t>(shape.folders);
    // Folders and names in mixed letter case, as a game's install has them.
    return fmt::format("{}/{}{}/{}_{}_{}.{}", folder % 3 ? "Data" : "data", folder % 2 ? "Zone" : "ui", folder,
                       index % 3 ? "Tile" : "icon", version, index, index % 2 ? "DDS" : "dat");
}

// Distinct for every pair whose index stays below 1,000,003; version 1000 with index 0 gives
// 1,000,003,000.
std::uint64_t seed_of(int version, std::uint64_t index) {
    return static_cast<std::uint64_t>(version) * 1'000'003 + index;
}

// What the install holds after each version: path -> (digest, size).
using InstallState = std::map<std::string, std::pair<std::string, std::uint64_t>>;

// Content that repeats adds nothing to pack.size(), so base_file_limit also bounds the loop; under
// the many layout's UINT64_MAX byte limit it is the only bound. Each file is also recorded in
// state under its path.
BaseIndex write_base(const fs::path& release, const Shape& shape, PackStream& pack, InstallState& state) {
    BaseIndex index{ContentVersion{1000}, {}};
    for (std::uint64_t i = 0; pack.size() < shape.base_pack_bytes && i < shape.base_file_limit; ++i) {
        const std::uint64_t size = shape.sizes[i % shape.sizes.size()];
        const std::string content = bench::game_like_content(size, seed_of(1000, i));
        BaseFile file{asset_path(shape, i, 1000), size, pack.add(content)};
        state[file.path] = {file.sha256, size};
        index.files.push_back(std::move(file));
    }
    (void)release;
    return index;
}

// Changes every third file it meets, adds new files and removes a few, until
// its pack reaches the shape's size.
Patch write_patch(const Shape& shape, int version, PackStream& pack, InstallState& state) {
    // The patch is named <version>-bench and takes the install from version - 1 to version.
    Patch patch{fmt::format("{}-bench", version), ContentVersion{static_cast<std::uint32_t>(version)},
                ContentVersion{static_cast<std::uint32_t>(version - 1)}, {}};
    std::vector<std::string> existing;
    // A snapshot of the paths before this patch, in the map's sorted order, so picks are the same
    // on every run; state must hold at least one path, as write_base leaves it.
    for (const auto& [path, file] : state) existing.push_back(path);
    std::uint64_t i = 0;
    for (; pack.size() < shape.patch_pack_bytes; ++i) {
        const std::uint64_t size = shape.sizes[(i + static_cast<std::uint64_t>(version)) % shape.sizes.size()];
        const std::string content = bench::game_like_content(size, seed_of(version, i));
        FileEntry entry;
        entry.bytes = size;
        entry.sha256 = pack.add(content);
        // Every fourth file (i % 4 == 3) is new; the others replace the picked path unless this
        // patch already took it, in which case they become new too. For version 1001, i = 0 picks
        // 1001 modulo the number of paths.
        const std::size_t pick = static_cast<std::size_t>(i * 3 + static_cast<std::uint64_t>(version)) % existing.size();
        if (i % 4 != 3 && !existing[pick].empty()) {
            entry.path = existing[pick];
            entry.kind = FileKind::Replaced;
            // The digest the install held for this path before this patch; state is updated for it
            // only afterwards.
            entry.base_sha256 = state[entry.path].first;
            existing[pick].clear();  // one entry per path in a manifest
        } else {
            entry.path = asset_path(shape, i, version);
            entry.kind = FileKind::New;
        }
        state[entry.path] = {entry.sha256, size};
        patch.file.push_back(std::move(entry));
    }
    // A few removals of files this patch has not touched.
    int removed = 0;
    // Starts at version % 7 and steps by 97 through the snapshot, up to 20 removals: version 1001
    // starts at 0 and looks at 0, 97, 194 and on. Paths this patch replaced were cleared and are
    // skipped, so no path appears twice in one manifest.
    for (std::size_t k = static_cast<std::size_t>(version) % 7; k < existing.size() && removed < 20; k += 97) {
        if (existing[k].empty()) continue;
        FileEntry entry;
        entry.path = existing[k];
        entry.kind = FileKind::Removed;
        // A removal carries the digest of empty content as its sha256.
        entry.sha256 = test::sha256_of("");
        entry.base_sha256 = state[entry.path].first;
        state.erase(entry.path);
        existing[k].clear();
        patch.file.push_back(std::move(entry));
        ++removed;
    }
    return patch;
}

// Three fixed program files in their own pack, seeded 77, 78 and 79, so they come out the same in
// every release.
ProgramRef write_program(const fs::path& release) {
    PackStream pack(release, "program");
    ProgramRef program;
    program.version = "1.0.0";
    const std::pair<const char*, std::uint64_t> files[] = {
        {"PlayMarivolt.exe", 24 * MiB}, {"bin/render.dll", 8 * MiB}, {"bin/sound.dll", 2 * MiB}};
    std::uint64_t seed = 77;
    for (const auto& [path, size] : files) {
        const std::string content = bench::game_like_content(size, seed++);
        program.files.push_back(BaseFile{path, size, pack.add(content)});
    }
    program.pack = pack.finish();
    return program;
}

void write_feed(const fs::path& folder, const Feed& feed, const test::TestSigner& signer) {
    test::write_signed_feed(folder, feed, signer);
}

// Order matters: base_only is copied from feed after base and program are set but before any patch
// is added, so the base-only feed lists no patches.
void build(const fs::path& out, const Shape& shape, const test::TestSigner& signer) {
    const fs::path full = out / "full";
    fs::create_directories(full);
    InstallState state;

    Feed feed;
    feed.format = 3;
    feed.channel = "live";
    {
        PackStream pack(full, "base");
        const BaseIndex index = write_base(full, shape, pack, state);
        BaseRef base;
        base.version = index.version;
        base.index = "base/index.json";
        const std::string index_json = test::base_index_json(index);
        test::write_file(full / base.index, index_json);
        base.sha256 = test::sha256_of(index_json);
        base.files = index.files.size();
        for (const BaseFile& file : index.files) base.bytes += file.bytes;
        base.pack = pack.finish();
        feed.base = std::move(base);
    }
    feed.program = write_program(full);

    Feed base_only = feed;
    base_only.latest = ContentVersion{1000};
    const fs::path base_folder = out / "base-only";
    fs::create_directories(base_folder);
    // base-only shares the base and program folders through relative links into ../full; an
    // existing entry is removed first because creating a link over it fails.
    for (const char* shared : {"base", "program"}) {
        std::error_code ignored;
        fs::remove(base_folder / shared, ignored);
        fs::create_directory_symlink(fs::path("..") / "full" / shared, base_folder / shared);
    }
    write_feed(base_folder, base_only, signer);

    for (int p = 1; p <= shape.patches; ++p) {
        const int version = 1000 + p;
        const std::string stem = fmt::format("patches/{}-bench", version);
        PackStream pack(full, stem);
        const Patch patch = write_patch(shape, version, pack, state);
        PatchRef ref;
        ref.id = patch.id;
        ref.version = patch.version;
        ref.base = patch.base;
        ref.manifest = stem + "/manifest.json";
        const std::string manifest_json = test::manifest_json(patch);
        test::write_file(full / ref.manifest, manifest_json);
        ref.sha256 = test::sha256_of(manifest_json);
        ref.pack = pack.finish();
        ref.bytes = ref.pack.bytes;
        feed.patches.push_back(std::move(ref));
    }
    feed.latest = ContentVersion{static_cast<std::uint32_t>(1000 + shape.patches)};
    write_feed(full, feed, signer);

    std::uint64_t content = 0;
    for (const auto& [path, file] : state) content += file.second;
    std::printf("%s: %zu files, %.0f MiB of content at %u\n", out.c_str(), state.size(),
                static_cast<double>(content) / MiB, static_cast<unsigned>(feed.latest.value));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_release <seed file> <out folder> large|many\n");
        return 2;
    }
    try {
        // The seed file holds the signing key's seed as hex; this one signer signs both feeds.
        const auto signer = test::TestSigner::from_seed_hex(test::read_file(argv[1]));
        const std::string layout = argv[3];
        if (layout == "large") {
            // Members cycle through eight sizes from 16 KiB to 64 MiB, spread over 40 folders.
            build(argv[2],
                  Shape{.base_pack_bytes = 1000 * MiB, .patch_pack_bytes = 340 * MiB, .patches = 3,
                        .sizes = {64 * MiB, 1 * MiB, 16 * MiB, 256 * 1024, 4 * MiB, 16 * 1024, 32 * MiB, 2 * MiB},
                        .folders = 40, .base_file_limit = 1'000'000},
                  signer);
        } else if (layout == "many") {
            // With no byte limit for the base, exactly 50,000 files are written, cycling six sizes
            // from 700 to 8,192 bytes over 500 folders.
            build(argv[2],
                  Shape{.base_pack_bytes = UINT64_MAX, .patch_pack_bytes = 4 * MiB, .patches = 1,
                        .sizes = {1024, 4096, 2500, 8192, 700, 3000},
                        .folders = 500, .base_file_limit = 50'000},
                  signer);
        } else {
            std::fprintf(stderr, "make_bench_release: the layout is large or many, not %s\n", layout.c_str());
            return 2;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_bench_release: %s\n", error.what());
        return 1;
    }
}
