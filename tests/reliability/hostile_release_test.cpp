// Releases built to hurt: sizes no memory holds, ranges outside their pack,
// paths that climb out of the install, a folder where a file should be, a
// signed feed with unsafe names, a body past the read limit, a redirect loop.
// Each ends with a clear error and leaves the install as it was (the patch
// cache aside, which the jobs may fill before they stop).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "brondal-patch/patch_cache.hpp"
#include "feed/feed_loader.hpp"
#include "feed/pack_member.hpp"
#include "feed/source_fetch.hpp"
#include "launcher/repair_job.hpp"
#include "launcher/update_job.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test::reliability {
namespace {

// One shifted left by 40 is 1,099,511,627,776 bytes. The tests use it both as a size declared
// inside a frame and as a size a manifest or caller expects, so anything that allocates that size
// up front would fail.
constexpr std::uint64_t tebibyte = std::uint64_t{1} << 40;

// Every file of the install and its digest, the patch cache left out.
std::map<std::string, std::string> snapshot(const fs::path& install) {
    // A sorted map keyed by relative generic path, so two snapshots compare equal only when the
    // same entries hold the same bytes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        const std::string relative = fs::relative(entry.path(), install).generic_string();
        // Skips every entry whose relative path begins with "patch-cache", which covers that
        // folder and all beneath it, since the jobs may fill it before they fail.
        if (relative.starts_with("patch-cache")) continue;
        // A folder is recorded as "folder" instead of a digest, so a folder that appears, vanishes
        // or stands where a file was still changes the snapshot.
        files[relative] = entry.is_regular_file() ? sha256_of(read_file(entry.path())) : "folder";
    }
    return files;
}

// One zstd frame whose header declares `declared` bytes, holding three raw bytes.
std::string frame_declaring(std::uint64_t declared) {
    std::string frame = {'\x28', '\xb5', '\x2f', '\xfd', '\xe0'};  // magic; single segment, 8-byte size
    // Appends the declared size low byte first: for 2^40, bytes 0 to 4 are zero, byte 5 is 1, and
    // bytes 6 and 7 are zero.
    for (int i = 0; i < 8; ++i) frame += static_cast<char>(declared >> (8 * i));
    frame += {'\x19', '\x00', '\x00'};  // last raw block of three bytes
    // Only "abc" follows the header, so a decoder that sized its buffer from the header would
    // reserve far more than the frame holds.
    return frame + "abc";
}

class HostileRelease : public ::testing::Test {
protected:
    // SetUp is also called again inside looping tests, so it first clears what an earlier pass
    // built, then lays out the base as a finished install and snapshots it before any edit.
    void SetUp() override {
        fs::remove_all(release_folder());
        fs::remove_all(install());
        spec_ = game_release();
        built_ = build_release(release_folder(), spec_, library_signer());
        install_base(install(), spec_);
        before_ = snapshot(install());
    }

    fs::path release_folder() const { return scratch_ / "release"; }
    fs::path install() const { return scratch_ / "install"; }
    // The context trusts the library key, which is the key build_release and resign sign with, so
    // the feed's signature always checks out.
    JobContext context() const { return job_context(install(), ReleaseSource{location::Folder{release_folder()}}); }

    // Edits change digests recorded in built_.feed, and rewriting the signed feed keeps signature
    // and digests consistent, so a job fails on the hostile content rather than on a bad
    // signature.
    void resign() { write_signed_feed(release_folder(), built_.feed, library_signer()); }

    // Records the manifest's new digest and length in the feed before resigning. Without that, the
    // fetch would fail on a digest or size mismatch instead of reaching the edited content.
    void edit_manifest(std::size_t patch, const std::function<void(Patch&)>& edit) {
        PatchRef& ref = built_.feed.patches[patch];
        auto manifest = parse_patch_manifest(read_file(release_folder() / ref.manifest));
        ASSERT_TRUE(manifest);
        edit(*manifest);
        const std::string text = manifest_json(*manifest);
        write_file(release_folder() / ref.manifest, text);
        ref.sha256 = sha256_of(text);
        ref.bytes = text.size();
        resign();
    }

    // Same pattern for a pack table, where only the table's digest is recorded in the feed.
    void edit_table(PackRef& pack, const std::function<void(PackTable&)>& edit) {
        auto table = parse_pack_table(read_file(release_folder() / pack.table));
        ASSERT_TRUE(table);
        edit(*table);
        const std::string text = pack_table_json(*table);
        write_file(release_folder() / pack.table, text);
        pack.table_sha256 = sha256_of(text);
        resign();
    }

    // If the update wrongly succeeds, the expectation fails and an empty string comes back, so the
    // caller's own comparison on the text fails too.
    std::string update_error() {
        auto updated = update_job(context(), silent_notify);
        EXPECT_FALSE(updated) << "the update succeeded";
        return updated ? "" : display_patch_error(updated.error());
    }

    // Nothing of the install changed, and nothing was written beside it.
    void expect_untouched() {
        EXPECT_EQ(snapshot(install()), before_);
        // SetUp creates only the release and install folders, so any other entry here means a job
        // wrote outside the install.
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            EXPECT_TRUE(entry.path().filename() == "release" || entry.path().filename() == "install")
                << entry.path() << " was written outside the install";
    }

    ScratchFolder scratch_;
    ReleaseSpec spec_;
    BuiltRelease built_;
    std::map<std::string, std::string> before_;
};

// Each frame goes both to decompress_member and to cache_store. Both must fail, and the cache must
// gain no file under the content's digest.
TEST(HostileMember, SizesBeyondMemoryAreRefusedWithoutAllocating) {
    const std::string content = "abc";
    const std::string name = sha256_of(content);
    struct Case {
        const char* what;
        std::string compressed;
        std::uint64_t expected_size;
    } cases[] = {
        {"frames declaring 2^40 bytes", frame_declaring(tebibyte), 3},
        {"frames declaring 2^40 bytes, expected as much", frame_declaring(tebibyte), tebibyte},
        {"an undeclared size, 2^40 expected", zstd_frame_without_size(content), tebibyte},
        {"a declared size, 2^40 expected", zstd_frame(content), tebibyte},
        {"2^64 - 1 expected", zstd_frame_without_size(content), UINT64_MAX},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is the digest of the real content "abc", so any refusal comes from the sizes
        // and not from the name.
        auto member = decompress_member(as_bytes(c.compressed), name, c.expected_size);
        ASSERT_FALSE(member);
        EXPECT_EQ(display_patch_error(member.error()), "file " + name + " is damaged");
        auto stored = cache_store(scratch.path(), name, c.expected_size, as_bytes(c.compressed));
        ASSERT_FALSE(stored);
        EXPECT_FALSE(fs::exists(scratch / "patch-cache" / name));
    }
}

TEST_F(HostileRelease, AManifestSizeOfATebibyteFailsTheFetch) {
    std::string damaged;
    edit_manifest(0, [&](Patch& patch) {
        // Only the byte count changes while the digest stays, so the bytes that arrive are right
        // but disagree with the size; the error names that digest.
        patch.file[0].bytes = tebibyte;
        damaged = patch.file[0].sha256;
    });
    EXPECT_EQ(update_error(), "file " + damaged + " is damaged");
    expect_untouched();
    EXPECT_FALSE(fs::exists(install() / "patch-cache" / damaged));
}

TEST_F(HostileRelease, ATableRangePastThePackFailsTheFetch) {
    // One member reaches past the end: fetched by range it cannot be read
    // whole; cut from the whole pack it lies outside it.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole pack" : "by range");
        // Rebuilds release and install for each variant, because the previous pass edited the
        // table and resigned.
        SetUp();
        PackRef& pack = built_.feed.patches[0].pack;
        const std::uint64_t pack_size = fs::file_size(release_folder() / pack.path);
        edit_table(pack, [&](PackTable& table) {
            auto& [name, slice] = *table.begin();
            // The member's end is at + len. With +1 it ends at pack_size + 1, one byte past the
            // pack; with +100,000,000 it ends that far past.
            slice.len = pack_size - slice.at + (whole ? 1 : 100'000'000);
        });
        const std::string error = update_error();
        // Either error is accepted: one naming the pack's path, or one saying a file is absent
        // from it.
        EXPECT_TRUE(error.find(pack.path) != std::string::npos || error.find("has no file") != std::string::npos) << error;
        expect_untouched();
    }
}

TEST_F(HostileRelease, ManifestPathsThatLeaveTheInstallAreRefused) {
    // Covers parent climbs, a POSIX absolute path, drive letters in both cases, backslash climbs,
    // a climb after descending, a UNC share and mixed separators.
    const std::string paths[] = {"../outside.txt",     "/tmp/absolute.txt", "C:\\outside.txt",  "c:/outside.txt",
                                 "..\\..\\outside.txt", "a/../../outside.txt", "\\\\server\\share\\outside.txt",
                                 "Sounds/\\..\\..\\outside.txt"};
    for (const std::string& hostile : paths) {
        SCOPED_TRACE(hostile);
        SetUp();
        edit_manifest(0, [&](Patch& patch) {
            // A copy of the first entry keeps its size and digest, so the pack holds its content
            // and only the path is hostile.
            FileEntry entry = patch.file[0];  // content the pack holds
            entry.path = hostile;
            entry.kind = FileKind::New;
            patch.file.push_back(entry);
        });
        const std::string error = update_error();
        EXPECT_NE(error.find("invalid virtual path: " + hostile), std::string::npos) << error;
        // The displayed error carries the failed update's message followed by that of the repair
        // run after it, and both must name the path.
        EXPECT_NE(error.find("; the repair after it: "), std::string::npos) << error;
        expect_untouched();
    }
}

TEST_F(HostileRelease, ABaseIndexFileOverAFolderFailsItsRenameAndKeepsTheFolder) {
    // "Data" is a folder of the install; the index asks for a file there, with
    // content the base pack holds. The write reaches its rename, which the
    // folder refuses.
    const ReleaseFile& readme = spec_.base->files[spec_.base->files.size() - 3];
    ASSERT_EQ(readme.path, "readme.txt");
    BaseIndex index{ContentVersion{1000}, {}};
    for (const ReleaseFile& file : spec_.base->files)
        index.files.push_back(BaseFile{file.path, file.content.size(), sha256_of(file.content)});
    // "Data" gets readme's size and digest, so its content exists in the base pack and only the
    // write at "Data" can fail.
    index.files.push_back(BaseFile{"Data", readme.content.size(), sha256_of(readme.content)});
    const std::string text = base_index_json(index);
    write_file(release_folder() / built_.feed.base->index, text);
    built_.feed.base->sha256 = sha256_of(text);
    resign();

    auto repaired = repair_job(context(), silent_notify);
    ASSERT_FALSE(repaired);
    const std::string error = display_patch_error(repaired.error());
    // The error must begin with the full path of the folder it tried to replace.
    EXPECT_TRUE(error.starts_with((install() / "Data").string() + ": ")) << error;
    EXPECT_TRUE(fs::is_directory(install() / "Data" / "Map"));
    // The failed write must also remove its temporary beside "Data".
    EXPECT_FALSE(fs::exists(install() / "Data.patch-tmp"));
    // Every base file under Data/ still holds its base content after the refusal.
    for (const ReleaseFile& file : spec_.base->files)
        if (file.path.starts_with("Data/")) {
            EXPECT_EQ(read_file(install() / file.path), file.content);
        }
}

TEST_F(HostileRelease, ASignedFeedWithUnsafeNamesIsRefusedBeforeAnyFetch) {
    struct Case {
        const char* what;
        std::function<void(Feed&)> edit;
        std::string name;
    } cases[] = {
        {"manifest", [](Feed& f) { f.patches[1].manifest = "../../etc/passwd"; }, "../../etc/passwd"},
        {"base index", [](Feed& f) { f.base->index = "/etc/shadow"; }, "/etc/shadow"},
        {"pack path", [](Feed& f) { f.patches[0].pack.path = "C:/Windows/pack"; }, "C:/Windows/pack"},
        {"pack table", [](Feed& f) { f.base->pack.table = "a\\..\\..\\table"; }, "a\\..\\..\\table"},
        {"program file", [](Feed& f) { f.program->files[0].path = "bin/../../evil.exe"; }, "bin/../../evil.exe"},
        {"doubled slash", [](Feed& f) { f.program->pack.path = "program//files.pack"; }, "program//files.pack"},
    };
    // Each case changes one name and resigns, so the feed is validly signed. Both update and
    // repair must refuse with the same message, and the absent patch-cache shows nothing was
    // fetched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.edit(built_.feed);
        resign();
        EXPECT_EQ(update_error(), "feed.json names an unsafe path " + c.name);
        auto repaired = repair_job(context(), silent_notify);
        ASSERT_FALSE(repaired);
        EXPECT_EQ(display_patch_error(repaired.error()), "feed.json names an unsafe path " + c.name);
        expect_untouched();
        EXPECT_FALSE(fs::exists(install() / "patch-cache"));
    }
}

TEST(HostileServer, ABodyOverOneGibibyteIsCutAtTheLimit) {
    // A sparse file: one byte past 1 GiB costs no disk.
    ScratchFolder scratch;
    fs::create_directories(scratch / "release");
    const fs::path huge = scratch / "release" / "feed.json";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length to 2^30 + 1 = 1,073,741,825 bytes without writing data.
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{1} << 30) + 1), 0);
        ::close(fd);
    }
    TestHttpServer server(scratch / "release");
    std::uint64_t reported = 0;
    auto body = source_fetch(web_source(server), "feed.json", std::nullopt, [&](std::uint64_t n) { reported += n; });
    ASSERT_TRUE(body) << display_patch_error(body.error());
    // The body stops at exactly 2^30 bytes, one short of the file. The progress sum matches it,
    // and the single server request shows the cut was not retried.
    EXPECT_EQ(body->size(), std::size_t{1} << 30);
    EXPECT_EQ(reported, std::uint64_t{1} << 30);
    EXPECT_EQ(server.count("feed.json"), 1u);
}

TEST(HostileServer, ARedirectLoopEndsAfterThreeAttempts) {
    ScratchFolder scratch;
    const auto spec = game_release();
    build_release(scratch / "release", spec, library_signer());
    TestHttpServer server(scratch / "release");
    // Asks the server to answer feed.json with a chain of 1000 redirects, far more than any client
    // follows.
    server.redirect_chain("feed.json", 1000);
    fs::create_directories(scratch / "install");
    auto feed = load_feed(job_context(scratch / "install", web_source(server)));
    ASSERT_FALSE(feed);
    const std::string error = display_patch_error(feed.error());
    EXPECT_TRUE(error.starts_with(server.url("feed.json") + ": ")) << error;
    EXPECT_NE(error.find("redirect"), std::string::npos) << error;
    // Three attempts of the first request and at most ten redirects each.
    EXPECT_LE(server.requests().size(), 33u);
    // Each of the three attempts makes at least one request, so fewer than three would mean
    // retries stopped early.
    EXPECT_GE(server.requests().size(), 3u);
    // A feed that never loads must leave the install folder empty.
    EXPECT_TRUE(fs::is_empty(scratch / "install"));
}

}  // namespace
}  // namespace mb::test::reliability
