#pragma once
// What the job and worker tests share: a sink that records events, a job
// context over a release folder, and a small game release to install.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brondal-patch/events.hpp"
#include "feed/transfer.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/patch_entries.hpp"
#include "tests/support/release_builder.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/wdf_writer.hpp"

namespace mb::event {

inline void PrintTo(const WorkerEvent& value, std::ostream* out) {
    struct Printer {
        std::ostream* out;
        void operator()(const CheckResult& e) const {
            *out << fmt::format("CheckResult({} patches, {} bytes, {} -> {}{}{})", e.status.patch_count,
                                e.status.download_bytes, e.status.installed.value, e.status.latest.value,
                                e.status.fresh_install ? ", fresh" : "",
                                e.status.program_outdated ? ", program outdated" : "");
        }
        void operator()(const StageStarted& e) const { *out << "StageStarted(" << stage_name(e.stage) << ")"; }
        void operator()(const Progress& e) const { *out << "Progress(" << e.done << ", " << e.total << ")"; }
        void operator()(const Finished& e) const { *out << "Finished(" << e.files_put_right << ")"; }
        void operator()(const Failed& e) const { *out << "Failed(\"" << e.text << "\")"; }
    };
    std::visit(Printer{out}, value);
}

}  // namespace mb::event

namespace mb::test {

namespace fs = std::filesystem;

struct EventLog {
    std::vector<WorkerEvent> events;
    EventSink sink() {
        return [this](WorkerEvent event) { events.push_back(std::move(event)); };
    }
};

inline WorkerEvent stage(Stage s) { return event::StageStarted{s}; }
inline WorkerEvent progress(std::uint64_t done, std::uint64_t total) { return event::Progress{done, total}; }

// Downloads and verification send a Progress at most every 50 ms besides
// their fixed ones, so how many arrive depends on the machine's speed. This
// keeps the fixed ones: every Progress of the Apply stage up to its {n, n}
// (the jobs' own; a check that follows without a stage of its own, as the
// program files' after a repair, is paced again), the Progress {0, total} that
// opens a download, and the final {n, n} of a download or a check. A paced
// check event always has done < total; a paced download event may already
// read {total, total}, just before the final one.
inline std::vector<WorkerEvent> without_paced_progress(const std::vector<WorkerEvent>& events) {
    std::vector<WorkerEvent> kept;
    std::optional<Stage> current;
    bool opens_download = false;
    bool applied = false;  // the Apply stage's own progress has reached its end
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* p = std::get_if<event::Progress>(&events[i]);
        if (!p) {
            if (const auto* s = std::get_if<event::StageStarted>(&events[i])) {
                current = s->stage;
                opens_download = s->stage == Stage::Download;
                applied = false;
            }
            kept.push_back(events[i]);
            continue;
        }
        const bool repeated = i + 1 < events.size() && events[i + 1] == events[i];
        if ((current == Stage::Apply && !applied) || opens_download ||
            (p->done == p->total && !(current == Stage::Download && repeated)))
            kept.push_back(events[i]);
        if (current == Stage::Apply && p->done == p->total) applied = true;
        opens_download = false;
    }
    return kept;
}

inline JobContext folder_context(const fs::path& install, const fs::path& release, const TestSigner& signer) {
    JobContext context;
    context.install_folder = install;
    context.release_source = ReleaseSource{location::Folder{release}};
    context.control = std::make_shared<TransferControl>();
    context.release_key = signer.public_key();
    return context;
}

inline JobContext web_context(const fs::path& install, const TestHttpServer& server, const TestSigner& signer) {
    JobContext context;
    context.install_folder = install;
    context.release_source = web_source(server);
    context.control = std::make_shared<TransferControl>();
    context.release_key = signer.public_key();
    return context;
}

// The totals of the run's downloads, in order, from their Progress {0, total}.
inline std::vector<std::uint64_t> download_totals(const std::vector<WorkerEvent>& events) {
    std::vector<std::uint64_t> totals;
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        if (events[i] == WorkerEvent(event::StageStarted{Stage::Download}))
            if (const auto* p = std::get_if<event::Progress>(&events[i + 1])) totals.push_back(p->total);
    return totals;
}

inline std::uint64_t first_download_total(const std::vector<WorkerEvent>& events) {
    const auto totals = download_totals(events);
    return totals.empty() ? 0 : totals.front();
}

// Progress(0, n) to Progress(n, n): the Apply stage of a rewrite of n files.
inline std::vector<WorkerEvent> counted_progress(std::uint64_t n) {
    std::vector<WorkerEvent> out;
    for (std::uint64_t i = 0; i <= n; ++i) out.push_back(event::Progress{i, n});
    return out;
}

inline std::vector<WorkerEvent> concat(std::initializer_list<std::vector<WorkerEvent>> parts) {
    std::vector<WorkerEvent> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline const TestSigner& release_signer() {
    static const TestSigner signer = TestSigner::numbered(7);
    return signer;
}

// The content of the game release the job tests install.
namespace game {
inline const std::string archive_member = "archived text, version 1";
inline const std::string data_wdf = WdfWriter().add("data/only-in-archive.txt", archive_member).bytes();
inline const std::string q7_wdf = WdfWriter().add("q7/tiles.bin", "tiles").bytes();
inline const std::string map_v1 = "map a, first cut";
inline const std::string map_v2 = "map a, second cut";
inline const std::string map_v3 = "map a, third cut";
inline const std::string readme_v1 = "readme, base";
inline const std::string readme_v2 = "readme, replaced";
inline const std::string gone = "this file goes away";
inline const std::string archive_v2 = "archived text, now loose";
inline const std::string sound = "a new sound";
inline const std::string more_sound = "one more sound";
inline const std::string game_exe_v1 = "game program, base";
inline const std::string game_exe_v2 = "game program, current";
inline const std::string helper = "helper library";
}  // namespace game

inline BaseSpec game_base() {
    using namespace game;
    return BaseSpec{1000,
                    {{"data.wdf", data_wdf},
                     {"q7.wdf", q7_wdf},
                     {"Data/Map/a.dds", map_v1},
                     {"readme.txt", readme_v1},
                     {"old/stuff/gone.txt", gone},
                     {"ini/gamesetup.ini", "[video]\nwidth=800\n"},
                     {"PlayMarivolt.exe", game_exe_v1}}};
}

// Three patches over the base: new, merged, replaced and removed entries, paths
// in another letter case or with backslashes, and a file that lives only
// inside "data.wdf". Each file keeps one separator throughout: expected-file
// keys fold letter case but not separators.
inline std::vector<PatchSpec> game_patches() {
    using namespace game;
    std::vector<PatchSpec> patches(3);
    patches[0] = PatchSpec{"p1001", 1000, 1001, {}};
    patches[0].entries = {new_file("Sounds\\New.ogg", sound),
                          changed_file("data/map/A.DDS", FileKind::Merged, map_v2, map_v1),
                          changed_file("data\\only-in-archive.txt", FileKind::Replaced, archive_v2, archive_member)};
    patches[1] = PatchSpec{"p1002", 1001, 1002, {}};
    patches[1].entries = {removed_file("OLD/Stuff/gone.txt", gone),
                          changed_file("README.TXT", FileKind::Replaced, readme_v2, readme_v1)};
    patches[2] = PatchSpec{"p1003", 1002, 1003, {}};
    patches[2].entries = {changed_file("DATA/MAP/a.dds", FileKind::Merged, map_v3, map_v2),
                          new_file("Sounds\\Extra\\more.ogg", more_sound)};
    return patches;
}

inline BuildSpec game_program() {
    return BuildSpec{"2.1.0", {{"PlayMarivolt.exe", game::game_exe_v2}, {"bin/helper.dll", game::helper}}};
}

inline ReleaseSpec game_release() {
    ReleaseSpec spec;
    spec.base = game_base();
    spec.patches = game_patches();
    spec.program = game_program();
    return spec;
}

// Writes the base install's files as a finished install at its version would hold them.
inline void install_base(const fs::path& install) {
    for (const ReleaseFile& file : game_base().files) write_file(install / file.path, file.content);
    write_file(install / "content-version.txt", "1000\r\nbase\r\n");
}

inline bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace mb::test
