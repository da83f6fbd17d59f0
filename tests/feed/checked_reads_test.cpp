/*
 * Tests the checked readers that fetch a patch manifest, a pack table or a pack, compare the
 * bytes' SHA-256 with the digest the feed gives, and only then parse them. MemoryFetcher serves
 * named documents from a map and counts each request. The fixtures' publish stores bytes together
 * with their matching digest, so each case breaks exactly one of the two. Every failure is
 * expected as text naming the fetched file. Pack downloads go through a scratch folder that is
 * read both directly and through a local HTTP server.
 */
#include "feed/checked_reads.hpp"

#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_server.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb {
namespace {

using test::ScratchFolder;

// Serves documents from memory and counts what was asked for.
struct MemoryFetcher {
    // The transparent comparator lets find take the string_view name without building a string.
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, int, std::less<>> asked;

    Fetcher fetcher() {
        return [this](std::string_view name) -> Result<Bytes> {
            // Misses are counted too, so asked records every name requested, not only those
            // served.
            ++asked[std::string(name)];
            auto it = files.find(name);
            // This exact "<name>: not here" text is what AFetchFailurePassesUnchanged expects to
            // come back untouched.
            if (it == files.end()) return fail_message(fmt::format("{}: not here", name));
            const auto bytes = as_bytes(it->second);
            return Bytes(bytes.begin(), bytes.end());
        };
    }
};

// On an unexpected success this records a failure and returns an empty string, so the caller's
// comparison also fails instead of reading error() from a value.
std::string error_text(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : display_patch_error(result.error());
}

class PatchManifests : public ::testing::Test {
protected:
    MemoryFetcher source;
    // One new file of 5 bytes whose digest is that of the 5-byte text "alpha".
    Patch patch{"p1021", ContentVersion{1021}, ContentVersion{1020},
                {FileEntry{"data/a.dat", FileKind::New, "", 5, test::sha256_of("alpha"), {}, std::nullopt}}};
    PatchRef ref = [this] {
        PatchRef r;
        r.id = "p1021";
        r.version = ContentVersion{1021};
        r.base = ContentVersion{1020};
        r.manifest = "patches/p1021.json";
        return r;
    }();

    // Keeps the served bytes and the expected digest in step; a test that breaks either must call
    // publish again to restore both.
    void publish(const std::string& bytes) {
        source.files[ref.manifest] = bytes;
        ref.sha256 = test::sha256_of(bytes);
    }
};

TEST_F(PatchManifests, ReadsAManifestThatMatchesTheFeed) {
    publish(test::manifest_json(patch));
    auto got = read_patch_manifest(ref, source.fetcher());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(*got, patch);
}

TEST_F(PatchManifests, TheDigestIsComparedBeforeParsing) {
    const std::string good = test::manifest_json(patch);
    publish(good);
    struct Case {
        std::string_view what;
        std::string served;
        std::string digest;
    };
    // The upper-case and trailing-blank digests are refused, so the comparison is exact text,
    // neither case-folded nor trimmed. Serving "{{{" with the good digest gives the digest error,
    // not a parse error, which shows the digest is checked first.
    const Case cases[] = {
        {"one byte short", good.substr(0, good.size() - 1), ref.sha256},
        {"not JSON at all", "{{{", ref.sha256},
        {"digest in upper case", good, [&] {
             std::string upper = ref.sha256;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
        {"digest with a blank", good, ref.sha256 + " "},
    };
    for (const auto& c : cases) {
        source.files[ref.manifest] = c.served;
        ref.sha256 = c.digest;
        EXPECT_EQ(error_text(read_patch_manifest(ref, source.fetcher())),
                  "patches/p1021.json: downloaded manifest differs from the feed")
            << c.what;
        // Each case overwrote both the served file and ref.sha256, so both are reset before the
        // next one.
        publish(good);
    }
}

TEST_F(PatchManifests, JsonFailuresNameTheManifest) {
    // The digest matches these bytes, so the failure comes from parsing; starts_with leaves the
    // column number open.
    publish(R"({"id": "p1021", "version": 1021})");
    const std::string text = error_text(read_patch_manifest(ref, source.fetcher()));
    EXPECT_TRUE(text.starts_with("patches/p1021.json: missing field `base` at line 1 column ")) << text;
}

TEST_F(PatchManifests, AManifestOfAnotherPatchIsRefused) {
    // An id differing only in letter case is refused, so the id is compared exactly. This error
    // joins the name without a colon.
    const std::vector<std::pair<std::string_view, std::function<void(Patch&)>>> changes = {
        {"id in another case", [](Patch& p) { p.id = "P1021"; }},
        {"version", [](Patch& p) { p.version = ContentVersion{1022}; }},
        {"base", [](Patch& p) { p.base = ContentVersion{1019}; }},
    };
    for (const auto& [what, change] : changes) {
        Patch other = patch;
        change(other);
        publish(test::manifest_json(other));
        EXPECT_EQ(error_text(read_patch_manifest(ref, source.fetcher())),
                  "patches/p1021.json is not the patch the feed names")
            << what;
    }
}

TEST_F(PatchManifests, AFetchFailurePassesUnchanged) {
    // Nothing is published, so the fetcher's own failure is what the reader must return.
    EXPECT_EQ(error_text(read_patch_manifest(ref, source.fetcher())), "patches/p1021.json: not here");
}

class PackTables : public ::testing::Test {
protected:
    MemoryFetcher source;
    // Two contiguous slices: 10 bytes at offset 0, then 7 bytes at offset 10.
    PackTable table{{test::sha256_of("a"), Slice{0, 10}}, {test::sha256_of("b"), Slice{10, 7}}};
    PackRef ref = [] {
        PackRef r;
        r.path = "packs/p.pack";
        r.table = "packs/p.table.json";
        return r;
    }();

    void publish(const std::string& bytes) {
        source.files[ref.table] = bytes;
        ref.table_sha256 = test::sha256_of(bytes);
    }
};

TEST_F(PackTables, ReadsATableThatMatchesTheFeed) {
    publish(test::pack_table_json(table));
    auto got = read_pack_table(ref, source.fetcher());
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(*got, table);
    // One distinct name asked for, the table, so reading a table fetches nothing else.
    EXPECT_EQ(source.asked.size(), 1u);  // the table only, never the pack
}

TEST_F(PackTables, RefusesWhatDiffersFromTheFeedAndNamesJsonFailures) {
    publish(test::pack_table_json(table));
    // The bytes stay valid while the digest no longer matches them.
    ref.table_sha256 = test::sha256_of("something else");
    EXPECT_EQ(error_text(read_pack_table(ref, source.fetcher())),
              "packs/p.table.json: downloaded table differs from the feed");

    // "[]" is published with its own digest, so it passes the check and the type error from
    // parsing surfaces.
    publish("[]");
    const std::string text = error_text(read_pack_table(ref, source.fetcher()));
    EXPECT_TRUE(text.starts_with("packs/p.table.json: invalid type: sequence, expected a map at line 1 column ")) << text;
}

class PackDownloads : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string pack = test::patterned_content(5000);
    test::TestHttpServer server{folder.path()};
    PackRef ref = [this] {
        PackRef r;
        r.path = "packs/p.pack";
        r.sha256 = test::sha256_of(pack);
        // The pack is 5000 bytes and is still accepted, so the stated size plays no part in the
        // check.
        r.bytes = 1;  // only the digest decides
        return r;
    }();

    // The pack lands in the folder that both the folder source and the server read.
    void SetUp() override { folder.write("packs/p.pack", pack); }

    JobContext context(ReleaseSource source) {
        return JobContext{folder / "install", std::move(source), std::make_shared<TransferControl>(), {}};
    }
};

TEST_F(PackDownloads, AcceptsAPackByItsDigestFromEitherSource) {
    // The same folder backs both sources, so each must yield identical bytes.
    for (auto source : {ReleaseSource{location::Folder{folder.path()}}, test::web_source(server)}) {
        auto got = check_pack_download(ref, context(std::move(source)));
        ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
        EXPECT_EQ(as_text(*got), pack);
    }
}

TEST_F(PackDownloads, RefusesAPackWhoseDigestDiffers) {
    // The digest of the pack minus its first byte, so served bytes and digest disagree.
    ref.sha256 = test::sha256_of(pack.substr(1));
    EXPECT_EQ(error_text(check_pack_download(ref, context(test::web_source(server)))),
              "packs/p.pack: downloaded pack differs from the feed");
}

TEST_F(PackDownloads, ReleaseFetcherReadsWholeFilesFromTheContext) {
    const auto ctx = context(test::web_source(server));
    auto got = release_fetcher(ctx)("packs/p.pack");
    ASSERT_TRUE(got.has_value()) << display_patch_error(got.error());
    EXPECT_EQ(as_text(*got), pack);
    // No Range header was sent: the whole file came in one plain request.
    EXPECT_FALSE(server.requests().front().range.has_value());
}

}  // namespace
}  // namespace mb
