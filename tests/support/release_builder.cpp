/*
 * Builds a release folder for tests: base index, patch manifests, packs with their tables, program
 * and launcher packs, and a signed feed.json naming them all with sizes and SHA-256 digests.
 * build_release drives it, giving the base, each patch and each program its own PackWriter, which
 * compresses each distinct content once into a zstd frame and records where it sits in the pack.
 * The JSON writers format the structs by hand, passing every text value through json_string, so
 * what a spec holds reaches the files unchanged.
 */
#include "tests/support/release_builder.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <zstd.h>

#include "feed/sha256.hpp"

namespace mb::test {

namespace {

// Values outside the four named kinds fall back to "new".
std::string_view kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::New: return "new";
        case FileKind::Merged: return "merged";
        case FileKind::Replaced: return "replaced";
        case FileKind::Removed: return "removed";
    }
    return "new";
}

std::string pack_ref_json(const PackRef& pack) {
    return fmt::format(R"({{"path":{},"sha256":{},"bytes":{},"table":{},"table_sha256":{}}})", json_string(pack.path),
                       json_string(pack.sha256), pack.bytes, json_string(pack.table), json_string(pack.table_sha256));
}

// A comma goes before every item but the first, so an empty list gives "[]".
std::string base_files_json(const std::vector<BaseFile>& files) {
    std::string out = "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) out += ",";
        out += fmt::format(R"({{"path":{},"bytes":{},"sha256":{}}})", json_string(files[i].path), files[i].bytes,
                           json_string(files[i].sha256));
    }
    return out + "]";
}

// An absent program or launcher is written as JSON null rather than left out of the object.
std::string program_ref_json(const std::optional<ProgramRef>& program) {
    if (!program) return "null";
    return fmt::format(R"({{"version":{},"files":{},"pack":{}}})", json_string(program->version),
                       base_files_json(program->files), pack_ref_json(program->pack));
}

// Collects distinct contents into one pack and its table.
class PackWriter {
public:
    explicit PackWriter(int level) : level_(level) {}

    // The member's name (its digest).
    std::string add(std::string_view content) {
        // Contents are keyed by their digest, so the same bytes added twice share one frame and
        // the second call only returns the name.
        std::string name = sha256_of(content);
        if (!table_.contains(name)) {
            const std::string frame = zstd_frame(content, level_);
            // The slice records the frame's offset in the pack and its compressed length: adding a
            // 10-byte frame then a 7-byte one gives slices at 0 len 10 and at 10 len 7.
            table_[name] = Slice{bytes_.size(), frame.size()};
            bytes_ += frame;
        }
        return name;
    }

    PackRef write(const std::filesystem::path& folder, const std::string& stem) const {
        PackRef ref;
        ref.path = stem + "/files.pack";
        ref.table = stem + "/files.table.json";
        // Digests and the size are taken from the very strings that are written, so the reference
        // matches the files byte for byte.
        const std::string table = pack_table_json(table_);
        write_file(folder / ref.path, bytes_);
        write_file(folder / ref.table, table);
        ref.sha256 = sha256_of(bytes_);
        ref.bytes = bytes_.size();
        ref.table_sha256 = sha256_of(table);
        return ref;
    }

private:
    int level_;
    std::string bytes_;
    PackTable table_;
};

// Each BaseFile gets the uncompressed size, and its digest is the member name the pack returns.
std::vector<BaseFile> add_files(PackWriter& pack, const std::vector<ReleaseFile>& files) {
    std::vector<BaseFile> out;
    for (const ReleaseFile& file : files) out.push_back(BaseFile{file.path, file.content.size(), pack.add(file.content)});
    return out;
}

ProgramRef build_program(const std::filesystem::path& folder, const std::string& stem, const BuildSpec& spec,
                         int level) {
    PackWriter pack(level);
    ProgramRef ref;
    ref.version = spec.version;
    ref.files = add_files(pack, spec.files);
    ref.pack = pack.write(folder, stem);
    return ref;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else out += c;
        }
    }
    return out + "\"";
}

std::string feed_json(const Feed& feed) {
    std::string base = "null";
    if (feed.base) {
        const BaseRef& b = *feed.base;
        base = fmt::format(R"({{"version":{},"index":{},"sha256":{},"files":{},"bytes":{},"pack":{}}})", b.version.value,
                           json_string(b.index), json_string(b.sha256), b.files, b.bytes, pack_ref_json(b.pack));
    }
    std::string patches = "[";
    for (std::size_t i = 0; i < feed.patches.size(); ++i) {
        const PatchRef& p = feed.patches[i];
        if (i) patches += ",";
        patches += fmt::format(R"({{"id":{},"version":{},"base":{},"manifest":{},"sha256":{},"bytes":{},"pack":{}}})",
                               json_string(p.id), p.version.value, p.base.value, json_string(p.manifest),
                               json_string(p.sha256), p.bytes, pack_ref_json(p.pack));
    }
    patches += "]";
    // The newline after the object is part of the returned bytes, and so of the file that gets
    // signed.
    return fmt::format(
        R"({{"format":{},"channel":{},"latest":{},"base":{},"patches":{},"program":{},"launcher":{}}})" "\n",
        feed.format, json_string(feed.channel), feed.latest.value, base, patches, program_ref_json(feed.program),
        program_ref_json(feed.launcher));
}

std::string base_index_json(const BaseIndex& index) {
    return fmt::format(R"({{"version":{},"files":{}}})" "\n", index.version.value, base_files_json(index.files));
}

std::string manifest_json(const Patch& patch) {
    std::string files = "[";
    for (std::size_t i = 0; i < patch.file.size(); ++i) {
        const FileEntry& e = patch.file[i];
        if (i) files += ",";
        std::string sections = "[";
        for (std::size_t s = 0; s < e.sections.size(); ++s) sections += (s ? "," : "") + json_string(e.sections[s]);
        sections += "]";
        // A missing base_sha256 is written as null.
        files += fmt::format(R"({{"path":{},"kind":"{}","source":{},"bytes":{},"sha256":{},"sections":{},"base_sha256":{}}})",
                             json_string(e.path), kind_name(e.kind), json_string(e.source), e.bytes,
                             json_string(e.sha256), sections, e.base_sha256 ? json_string(*e.base_sha256) : "null");
    }
    files += "]";
    return fmt::format(R"({{"id":{},"version":{},"base":{},"file":{}}})" "\n", json_string(patch.id),
                       patch.version.value, patch.base.value, files);
}

std::string pack_table_json(const PackTable& table) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, slice] : table) {
        if (!first) out += ",";
        first = false;
        // Each member maps to its offset and length in the pack, as in
        // {"<digest>":{"at":0,"len":10}}, in whatever order iterating PackTable gives.
        out += fmt::format(R"({}:{{"at":{},"len":{}}})", json_string(name), slice.at, slice.len);
    }
    return out + "}\n";
}

std::string zstd_frame(std::string_view content, int level) {
    // compressBound is the largest frame ZSTD_compress can produce for this input, so one call
    // fits; the string is then cut to the real length.
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    frame.resize(n);
    return frame;
}

// Produces a frame whose header omits the content size, so a reader must decompress without
// knowing the output length up front.
std::string zstd_frame_without_size(std::string_view content, int level) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(content.size()) + ZSTD_CStreamOutSize(), '\0');
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    // Streaming without a pledged size leaves the size out of the header.
    std::size_t left = 0;
    // With ZSTD_e_end each call returns how much is still left to flush; zero means the frame is
    // complete.
    do {
        left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
    } while (left != 0);
    frame.resize(out.pos);
    return frame;
}

std::string sha256_of(std::string_view bytes) { return hash_bytes_sha256(bytes); }

std::string patterned_content(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    // Xorshift32 from a state derived from seed: multiplying by an odd constant and adding 1 are
    // both one-to-one modulo 2^32, so different seeds start from different states. Seed 0 starts
    // at 1, which after the three shifts is 0x42021, so the first byte, the top 8 bits, is 0.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Missing parent folders are created first; an existing file is truncated, and a failed open
    // or write throws.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws when the file cannot be opened; otherwise returns every byte, with no text-mode
    // translation.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string write_signed_feed(const std::filesystem::path& folder, const Feed& feed, const TestSigner& signer) {
    // The file is written before signer.sign_file gets its path, and the returned string is
    // exactly those bytes.
    std::string bytes = feed_json(feed);
    write_file(folder / "feed.json", bytes);
    signer.sign_file(folder / "feed.json");
    return bytes;
}

BuiltRelease build_release(const std::filesystem::path& folder, const ReleaseSpec& spec, const TestSigner& signer) {
    std::filesystem::create_directories(folder);
    BuiltRelease built;
    built.folder = folder;
    Feed& feed = built.feed;
    feed.format = spec.format;
    feed.channel = spec.channel;

    if (spec.base) {
        PackWriter pack(spec.zstd_level);
        // The index lists every base file with its uncompressed size and digest in spec order,
        // while the frames go into base/files.pack.
        BaseIndex index{ContentVersion{spec.base->version}, add_files(pack, spec.base->files)};
        BaseRef ref;
        ref.version = index.version;
        ref.index = "base/index.json";
        const std::string index_bytes = base_index_json(index);
        write_file(folder / ref.index, index_bytes);
        ref.sha256 = sha256_of(index_bytes);
        ref.files = index.files.size();
        // The base reference counts uncompressed bytes, whereas a patch reference below takes its
        // pack's compressed size.
        for (const BaseFile& f : index.files) ref.bytes += f.bytes;
        ref.pack = pack.write(folder, "base");
        feed.base = std::move(ref);
    }

    for (const PatchSpec& p : spec.patches) {
        PackWriter pack(spec.zstd_level);
        Patch manifest{p.id, ContentVersion{p.version}, ContentVersion{p.base}, {}};
        for (const PatchEntrySpec& e : p.entries) {
            FileEntry entry;
            entry.path = e.path;
            entry.kind = e.kind;
            entry.source = e.source;
            entry.base_sha256 = e.base_sha256;
            // Removed entries carry no content: their size is 0, their digest is that of the empty
            // string and nothing goes into the pack.
            entry.bytes = e.kind == FileKind::Removed ? 0 : e.content.size();
            entry.sha256 = e.kind == FileKind::Removed ? sha256_of("") : pack.add(e.content);
            manifest.file.push_back(std::move(entry));
        }
        PatchRef ref;
        ref.id = p.id;
        ref.version = manifest.version;
        ref.base = manifest.base;
        // Each patch lives under patches/<id>, with its manifest, pack and table side by side.
        const std::string stem = "patches/" + p.id;
        ref.manifest = stem + "/manifest.json";
        const std::string manifest_bytes = manifest_json(manifest);
        write_file(folder / ref.manifest, manifest_bytes);
        ref.sha256 = sha256_of(manifest_bytes);
        ref.pack = pack.write(folder, stem);
        ref.bytes = ref.pack.bytes;
        feed.patches.push_back(std::move(ref));
    }

    if (spec.program) feed.program = build_program(folder, "program", *spec.program, spec.zstd_level);
    if (spec.launcher) feed.launcher = build_program(folder, "launcher", *spec.launcher, spec.zstd_level);

    // latest comes from the spec if set, else the last patch's version, else the base's, else
    // 1000; patches at 1001 and 1002 with no latest give 1002.
    if (spec.latest) feed.latest = ContentVersion{*spec.latest};
    else if (!spec.patches.empty()) feed.latest = ContentVersion{spec.patches.back().version};
    else if (spec.base) feed.latest = ContentVersion{spec.base->version};
    else feed.latest = ContentVersion{1000};

    built.feed_json = write_signed_feed(folder, feed, signer);
    return built;
}

}  // namespace mb::test
