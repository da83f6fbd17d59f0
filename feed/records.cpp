#include "feed/records.hpp"

#include "feed/json_reader.hpp"

namespace mb {

namespace {

constexpr std::string_view pack_ref_fields[] = {"path", "sha256", "bytes", "table", "table_sha256"};
constexpr RecordShape pack_ref_shape{"struct PackRef", "struct PackRef with 5 elements", pack_ref_fields,
                                     required_fields({0, 1, 2, 3, 4})};

constexpr std::string_view base_file_fields[] = {"path", "bytes", "sha256"};
constexpr RecordShape base_file_shape{"struct BaseFile", "struct BaseFile with 3 elements", base_file_fields,
                                      required_fields({0, 1, 2})};

constexpr std::string_view base_ref_fields[] = {"version", "index", "sha256", "files", "bytes", "pack"};
constexpr RecordShape base_ref_shape{"struct BaseRef", "struct BaseRef with 6 elements", base_ref_fields,
                                     required_fields({0, 1, 2, 3, 4, 5})};

constexpr std::string_view patch_ref_fields[] = {"id", "version", "base", "manifest", "sha256", "bytes", "pack"};
constexpr RecordShape patch_ref_shape{"struct PatchRef", "struct PatchRef with 7 elements", patch_ref_fields,
                                      required_fields({0, 1, 2, 3, 4, 5, 6})};

constexpr std::string_view program_ref_fields[] = {"version", "files", "pack"};
constexpr RecordShape program_ref_shape{"struct ProgramRef", "struct ProgramRef with 3 elements",
                                        program_ref_fields, required_fields({0, 1, 2})};

constexpr std::string_view feed_fields[] = {"format", "channel", "latest", "base", "patches", "program", "launcher"};
constexpr RecordShape feed_shape{"struct Feed", "struct Feed with 7 elements", feed_fields,
                                 required_fields({0, 1, 2, 4})};

constexpr std::string_view base_index_fields[] = {"version", "files"};
constexpr RecordShape base_index_shape{"struct BaseIndex", "struct BaseIndex with 2 elements", base_index_fields,
                                       required_fields({0, 1})};

JsonResult<BaseFile> read_base_file(JsonReader& reader) {
    BaseFile file;
    auto read = read_record(reader, base_file_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(file.path, r.read_string());
            case 1: return store(file.bytes, r.read_u64());
            default: return store(file.sha256, r.read_string());
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return file;
}

JsonResult<BaseRef> read_base_ref_record(JsonReader& reader) {
    BaseRef base;
    auto read = read_record(reader, base_ref_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(base.version, read_content_version_value(r));
            case 1: return store(base.index, r.read_string());
            case 2: return store(base.sha256, r.read_string());
            case 3: return store(base.files, r.read_usize());
            case 4: return store(base.bytes, r.read_u64());
            default: return store(base.pack, read_pack_ref(r));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return base;
}

JsonResult<PatchRef> read_patch_ref(JsonReader& reader) {
    PatchRef patch;
    auto read = read_record(reader, patch_ref_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(patch.id, r.read_string());
            case 1: return store(patch.version, read_content_version_value(r));
            case 2: return store(patch.base, read_content_version_value(r));
            case 3: return store(patch.manifest, r.read_string());
            case 4: return store(patch.sha256, r.read_string());
            case 5: return store(patch.bytes, r.read_u64());
            default: return store(patch.pack, read_pack_ref(r));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return patch;
}

JsonResult<ProgramRef> read_program_ref_record(JsonReader& reader) {
    ProgramRef program;
    auto read = read_record(reader, program_ref_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(program.version, r.read_string());
            case 1: return store(program.files, read_base_files(r));
            default: return store(program.pack, read_pack_ref(r));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return program;
}

JsonResult<Feed> read_feed(JsonReader& reader) {
    Feed feed;
    auto read = read_record(reader, feed_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(feed.format, r.read_u32());
            case 1: return store(feed.channel, r.read_string());
            case 2: return store(feed.latest, read_content_version_value(r));
            case 3: return store(feed.base, read_base_ref(r));
            case 4: return store(feed.patches, read_patch_refs(r));
            case 5: return store(feed.program, read_program_ref(r));
            default: return store(feed.launcher, read_program_ref(r));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return feed;
}

JsonResult<BaseIndex> read_base_index(JsonReader& reader) {
    BaseIndex index;
    auto read = read_record(reader, base_index_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        if (field == 0) return store(index.version, read_content_version_value(r));
        return store(index.files, read_base_files(r));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return index;
}

}  // namespace

JsonResult<PackRef> read_pack_ref(JsonReader& reader) {
    PackRef pack;
    auto read = read_record(reader, pack_ref_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(pack.path, r.read_string());
            case 1: return store(pack.sha256, r.read_string());
            case 2: return store(pack.bytes, r.read_u64());
            case 3: return store(pack.table, r.read_string());
            default: return store(pack.table_sha256, r.read_string());
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return pack;
}

JsonResult<std::vector<BaseFile>> read_base_files(JsonReader& reader) {
    return read_list<BaseFile>(reader, read_base_file);
}

JsonResult<std::vector<PatchRef>> read_patch_refs(JsonReader& reader) {
    return read_list<PatchRef>(reader, read_patch_ref);
}

JsonResult<std::optional<BaseRef>> read_base_ref(JsonReader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    return read_base_ref_record(reader);
}

JsonResult<std::optional<ProgramRef>> read_program_ref(JsonReader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    return read_program_ref_record(reader);
}

JsonResult<Feed> parse_feed(std::string_view bytes) { return parse_document(bytes, read_feed); }

JsonResult<BaseIndex> parse_base_index(std::string_view bytes) { return parse_document(bytes, read_base_index); }

}  // namespace mb
