// Every input goes through each release-document reader: the feed, the base
// index, a patch manifest and a pack table. None may crash or trip a
// sanitizer, and every refusal must be a placed reader error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/json_reader.hpp"
#include "feed/manifest.hpp"
#include "feed/records.hpp"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// Well-formed JSON as far as the reader's syntax rules go.
bool well_formed(std::string_view document) {
    mb::JsonReader reader(document);
    return reader.skip_value() && reader.finish();
}

template <class T>
void check(const mb::JsonResult<T>& result, std::string_view document, bool well_formed_document) {
    if (result) {
        // Whatever a typed reader accepts is a well-formed document.
        require(well_formed_document, "a typed reader accepted a malformed document");
        return;
    }
    const mb::JsonError& error = result.error();
    require(error.placed(), "an error left unplaced");
    require(!error.message.empty(), "an error without a message");
    require(error.column <= document.size(), "a column past the document");
    const std::string text = error.text();
    const std::string suffix = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
    require(text.size() > suffix.size() && text.ends_with(suffix), "an error text without its place");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const bool ok = well_formed(document);
    check(mb::parse_feed(document), document, ok);
    check(mb::parse_base_index(document), document, ok);
    check(mb::parse_patch_manifest(document), document, ok);
    check(mb::parse_pack_table(document), document, ok);
    return 0;
}
