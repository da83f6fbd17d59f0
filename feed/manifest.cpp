/*
 * Reads patch manifests and pack tables from JSON bytes through a JsonReader. Each record type
 * pairs a shape with a reader. The shape lists field names, which fields are required and whether
 * unknown names are skipped. The reader passes read_record a callback that gets the matched
 * field's index in that list and stores the parsed value into a local record. The record is
 * returned only if the whole read succeeds. A file kind is accepted either as a bare string or as
 * a one-key object whose value is null.
 */
#include "feed/manifest.hpp"

#include <array>

#include <fmt/format.h>

#include "feed/json_reader.hpp"

namespace mb {

namespace {

// The order must match FileKind's numeric values, because file_kind_from_name casts the matching
// index to the enum: "merged" at index 1 becomes FileKind::Merged.
constexpr std::string_view file_kind_names[] = {"new", "merged", "replaced", "removed"};

constexpr std::string_view file_entry_fields[] = {"path",   "kind",     "source",     "bytes",
                                                  "sha256", "sections", "base_sha256"};
// The indices passed to required_fields are positions in file_entry_fields: path, kind, source,
// bytes and sha256 are required, while sections (5) and base_sha256 (6) are not.
constexpr RecordShape file_entry_shape{"struct FileEntry", "struct FileEntry with 7 elements", file_entry_fields,
                                       required_fields({0, 1, 2, 3, 4})};

constexpr std::string_view patch_fields[] = {"id", "version", "base", "file"};
// Only this shape sets skips_unknown_fields. The file list (index 3) is not among the required
// fields.
constexpr RecordShape patch_shape{"struct Patch", "struct Patch with 4 elements", patch_fields,
                                  required_fields({0, 1, 2}), /*skips_unknown_fields=*/true};

constexpr std::string_view slice_fields[] = {"at", "len"};
constexpr RecordShape slice_shape{"struct Slice", "struct Slice with 2 elements", slice_fields,
                                  required_fields({0, 1})};

JsonResult<FileKind> file_kind_named(JsonReader& reader, std::string_view name) {
    if (auto kind = file_kind_from_name(name)) return *kind;
    return std::unexpected(reader.locate(unknown_file_kind_error(name)));
}

JsonResult<FileEntry> read_file_entry(JsonReader& reader) {
    FileEntry entry;
    auto read = read_record(reader, file_entry_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        // Each case number is the field's position in file_entry_fields. The default case handles
        // index 6, base_sha256, the last of the seven names.
        switch (field) {
            case 0: return store(entry.path, r.read_string());
            case 1: return store(entry.kind, read_file_kind(r));
            case 2: return store(entry.source, r.read_string());
            case 3: return store(entry.bytes, r.read_u64());
            case 4: return store(entry.sha256, r.read_string());
            case 5: return store(entry.sections, read_string_list(r));
            default: return store(entry.base_sha256, read_optional_string(r));
        }
    });
    // On failure the partly filled entry is dropped and the reader's error is passed on unchanged.
    if (!read) return std::unexpected(std::move(read.error()));
    return entry;
}

JsonResult<Patch> read_patch(JsonReader& reader) {
    Patch patch;
    auto read = read_record(reader, patch_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        switch (field) {
            case 0: return store(patch.id, r.read_string());
            case 1: return store(patch.version, read_content_version_value(r));
            case 2: return store(patch.base, read_content_version_value(r));
            default: return store(patch.file, read_file_entries(r));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return patch;
}

JsonResult<Slice> read_slice(JsonReader& reader) {
    Slice slice;
    auto read = read_record(reader, slice_shape, [&](JsonReader& r, std::size_t field) -> JsonResult<void> {
        if (field == 0) return store(slice.at, r.read_u64());
        return store(slice.len, r.read_u64());
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return slice;
}

// A repeated member name keeps the later range.
JsonResult<PackTable> read_table_members(JsonReader& reader) {
    PackTable table;
    // Members are read in document order. The first slice that fails to read ends the whole read,
    // and its error is returned instead of a partial table.
    auto read = reader.read_object("a map", [&](JsonReader& r, std::string_view name) -> JsonResult<void> {
        std::string key(name);  // the slice's reading may reuse the key's buffer
        auto slice = read_slice(r);
        if (!slice) return std::unexpected(std::move(slice.error()));
        table.insert_or_assign(std::move(key), *slice);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return table;
}

}  // namespace

// Exact, case-sensitive comparison against the four names: "removed" gives FileKind::Removed,
// while "Removed" or "" gives nullopt.
std::optional<FileKind> file_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(file_kind_names); ++i)
        if (name == file_kind_names[i]) return static_cast<FileKind>(i);
    return std::nullopt;
}

JsonError unknown_file_kind_error(std::string_view name) {
    return json_failure(fmt::format("unknown variant `{}`, expected {}", name, one_of(file_kind_names)));
}

// Trace for {"merged": null}: after the brace, the key "merged" maps to Merged, the colon and null
// are consumed, and the closing brace returns Merged. An empty object {} fails with "expected
// value", as does a second key after null.
JsonResult<FileKind> read_file_kind(JsonReader& reader) {
    const auto next = reader.peek_after_whitespace();
    if (!next) return std::unexpected(reader.error_ahead("EOF while parsing a value"));
    if (*next == '"') {
        auto name = reader.read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        return file_kind_named(reader, *name);
    }
    // Any value that starts with neither a quote nor a brace, such as a number, is refused here.
    if (*next != '{') return std::unexpected(reader.error_ahead("expected value"));

    // {"removed": null}: the variant's name as the only key, null as its value.
    if (auto entered = reader.enter_nested(); !entered) return std::unexpected(std::move(entered.error()));
    const auto key = reader.peek_after_whitespace();
    if (!key) return std::unexpected(reader.error_ahead("EOF while parsing a value"));
    if (*key == '}') return std::unexpected(reader.error_ahead("expected value"));
    if (*key != '"') return std::unexpected(reader.error_ahead("key must be a string"));
    auto name = reader.read_key();
    if (!name) return std::unexpected(std::move(name.error()));
    // An unknown name is reported before the colon is read, located through file_kind_named.
    auto kind = file_kind_named(reader, *name);
    if (!kind) return kind;
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(std::move(colon.error()));
    if (auto unit = reader.read_unit(); !unit) return std::unexpected(std::move(unit.error()));
    reader.leave_nested();
    if (reader.take('}')) return kind;
    // Something other than '}' after the null, such as a comma, gives "expected value"; input that
    // ends there gives the EOF error instead.
    if (reader.peek_after_whitespace()) return std::unexpected(reader.error_here("expected value"));
    return std::unexpected(reader.error_here("EOF while parsing an object"));
}

JsonResult<std::vector<FileEntry>> read_file_entries(JsonReader& reader) {
    return read_list<FileEntry>(reader, read_file_entry);
}

JsonResult<std::vector<std::string>> read_string_list(JsonReader& reader) {
    return read_list<std::string>(reader, [](JsonReader& r) { return r.read_string(); });
}

JsonResult<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    // A null result that holds true means a JSON null was consumed, which becomes nullopt;
    // otherwise the value must be a string.
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    auto text = reader.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    // The text read is turned into an owning std::string for the returned optional.
    return std::string(*text);
}

JsonResult<Patch> parse_patch_manifest(std::string_view bytes) { return parse_document(bytes, read_patch); }

JsonResult<PackTable> parse_pack_table(std::string_view bytes) { return parse_document(bytes, read_table_members); }

}  // namespace mb
