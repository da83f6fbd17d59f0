/*
 * Checks the launcher's worker. worker_loop takes commands from one channel, runs the job each
 * names in the order sent, and answers on an event channel, asking for a repaint after each event.
 * notify_ui does the send and the request, and start_worker runs the loop on a thread of its own.
 * WorkerTest opens both channels in start and sends commands; finish then closes the command
 * channel and joins, after which received drains every event. Other cases show the loop ending on
 * an unknown command byte, and jobs going on after the event receiver is gone.
 */
#include "launcher/worker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/launcher/job_fixture.hpp"
#include "tests/support/scratch_folder.hpp"

namespace mb::test {
namespace {

using namespace std::chrono_literals;

// Counts repaint requests. The count lives behind a shared pointer, so the copy handed to the
// worker thread updates the one the test reads. It is atomic because both threads touch it.
struct RepaintCounter {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    RepaintRequest request() const {
        // The lambda holds its own reference to the counter, keeping it alive as long as any copy
        // of the request.
        return [count = count] { ++*count; };
    }
    int value() const { return count->load(); }
};

// Runs worker_loop on a thread of the test's own, so that the test can wait
// for the loop to return.
class WorkerTest : public ::testing::Test {
protected:
    void publish(const ReleaseSpec& spec) { build_release(release_.path(), spec, release_signer()); }

    void start() {
        auto [command_tx, command_rx] = make_channel<WorkerCommand>();
        auto [event_tx, event_rx] = make_channel<WorkerEvent>();
        commands_.emplace(std::move(command_tx));
        events_.emplace(std::move(event_rx));
        // The worker gets the command receiver and the event sender; the test keeps the other
        // ends.
        thread_ = std::thread(worker_loop, std::move(command_rx), std::move(event_tx),
                              folder_context(install_.path(), release_.path(), release_signer()), repaints_.request());
    }

    void TearDown() override {
        // A std::thread still joinable when destroyed ends the program, so a test that did not
        // call finish is joined here.
        if (thread_.joinable()) finish();
    }

    // The test requires send's result to be false, as it is when the command went in.
    void send(WorkerCommand command) { ASSERT_FALSE(commands_->send(command)); }

    // Closes the command channel and waits for the loop to finish its work.
    void finish() {
        // Destroying the sender closes the channel, which is what lets the loop return for join.
        commands_.reset();
        thread_.join();
    }

    std::vector<WorkerEvent> received() {
        // Drains without waiting; it is called after finish, when the loop has sent all it will
        // send.
        std::vector<WorkerEvent> all;
        while (auto event = events_->try_receive()) all.push_back(std::move(*event));
        return all;
    }

    // What answers the commands: everything but the jobs' stages and progress.
    static std::vector<WorkerEvent> answers(const std::vector<WorkerEvent>& events) {
        std::vector<WorkerEvent> out;
        for (const WorkerEvent& e : events)
            if (!std::holds_alternative<event::StageStarted>(e) && !std::holds_alternative<event::Progress>(e))
                out.push_back(e);
        return out;
    }

    ScratchFolder release_;
    ScratchFolder install_;
    RepaintCounter repaints_;
    std::optional<Sender<WorkerCommand>> commands_;
    std::optional<Receiver<WorkerEvent>> events_;
    std::thread thread_;
};

InstallStatus fresh_game_status(const Feed& feed) {
    // The download a fresh install still needs: the base pack, the program pack and every patch
    // pack.
    std::uint64_t bytes = feed.base->pack.bytes + feed.program->pack.bytes;
    for (const PatchRef& patch : feed.patches) bytes += patch.pack.bytes;
    return InstallStatus{3, bytes, ContentVersion{1000}, ContentVersion{1003}, true, true};
}

constexpr InstallStatus game_at_latest{0, 0, ContentVersion{1003}, ContentVersion{1003}, false, false};

TEST_F(WorkerTest, CommandsRunInTurnEachWithItsAnswer) {
    const Feed feed = build_release(release_.path(), game_release(), release_signer()).feed;
    start();
    send(WorkerCommand::Check);
    send(WorkerCommand::Repair);
    send(WorkerCommand::Repair);
    finish();

    const auto events = received();
    // A repair is answered by Finished, then the status, also when it had nothing to do.
    EXPECT_EQ(answers(events), (std::vector<WorkerEvent>{event::CheckResult{fresh_game_status(feed)},
                                                         event::Finished{10}, event::CheckResult{game_at_latest},
                                                         event::Finished{0}, event::CheckResult{game_at_latest}}));
    // Every event is followed by a repaint request.
    EXPECT_EQ(repaints_.value(), static_cast<int>(events.size()));
}

TEST_F(WorkerTest, UpdateRunsTheStatusJobAfterIt) {
    publish(game_release());
    start();
    send(WorkerCommand::Update);
    finish();

    const auto events = received();
    ASSERT_FALSE(events.empty());
    // The first event sent is a Verify stage start. The update's only answer is the status
    // afterwards, with no Finished.
    EXPECT_EQ(events.front(), WorkerEvent(event::StageStarted{Stage::Verify}));
    EXPECT_EQ(answers(events), (std::vector<WorkerEvent>{event::CheckResult{game_at_latest}}));
}

TEST_F(WorkerTest, FailedUpdateSendsOneFailedAndNoStatus) {
    ReleaseSpec spec = game_release();
    spec.base.reset();
    const Feed feed = build_release(release_.path(), spec, release_signer()).feed;
    start();
    send(WorkerCommand::Update);
    send(WorkerCommand::Check);
    finish();

    std::uint64_t patch_bytes = 0;
    for (const PatchRef& patch : feed.patches) patch_bytes += patch.pack.bytes;
    // The later check sees the install unchanged. The needed bytes count the patches and the
    // program but no base pack, as the feed has none.
    const InstallStatus still_fresh{3, patch_bytes + feed.program->pack.bytes, ContentVersion{1000},
                                    ContentVersion{1003}, true, true};
    // The failed update is answered by one Failed event holding the error's text, and the Check
    // after it still runs.
    EXPECT_EQ(received(), (std::vector<WorkerEvent>{event::Failed{"the feed has no base install"},
                                                    event::CheckResult{still_fresh}}));
}

TEST_F(WorkerTest, FailedStatusAfterACheckIsReportedAsFailed) {
    publish(game_release());
    // A version file that does not parse makes the status job fail, so the Check is answered by
    // Failed instead of a result.
    write_file(install_ / "content-version.txt", "not a version\r\n");
    start();
    send(WorkerCommand::Check);
    finish();

    EXPECT_EQ(received(), (std::vector<WorkerEvent>{event::Failed{fmt::format(
                              "{}: not a version is not a content version (1000 and up, or v10.N)",
                              (install_ / "content-version.txt").string())}}));
}

TEST_F(WorkerTest, ByteOutsideTheCommandsEndsTheLoop) {
    publish(game_release());
    start();
    // 3 lies outside the commands; the send itself succeeds.
    send(static_cast<WorkerCommand>(3));
    // May already find the loop gone: either way it is never answered.
    (void)commands_->send(WorkerCommand::Check);
    // The loop returns without the command channel being closed.
    thread_.join();

    // No event, no repaint and nothing written in the install.
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(repaints_.value(), 0);
    EXPECT_TRUE(fs::is_empty(install_.path()));
}

TEST_F(WorkerTest, JobFinishesWhenTheWindowIsGone) {
    publish(game_release());
    start();
    // Dropping the receiver is what happens when the window is gone; the job must not stop on the
    // failed sends.
    events_.reset();
    send(WorkerCommand::Repair);
    finish();

    // The repair ran to its end.
    EXPECT_EQ(read_file(install_ / "content-version.txt"), "1003\r\np1003\r\n");
    // Sends fail silently; the repaint requests still go out.
    EXPECT_GT(repaints_.value(), 0);
}

TEST(NotifyUi, SendsThenRequestsARepaintEvenWhenTheWindowIsGone) {
    RepaintCounter repaints;
    auto [tx, rx] = make_channel<WorkerEvent>();

    notify_ui(tx, repaints.request(), event::Progress{1, 2});
    EXPECT_EQ(rx.try_receive(), WorkerEvent(event::Progress{1, 2}));
    EXPECT_EQ(repaints.value(), 1);

    { auto gone = std::move(rx); }
    notify_ui(tx, repaints.request(), event::Failed{"nobody reads this"});
    // The repaint is requested even though the send failed.
    EXPECT_EQ(repaints.value(), 2);
}

// The names of the process's threads, as the system reports them.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form ends the loop at once where /proc/self/task cannot be read, giving an
    // empty list.
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        try {
            name = read_file(task.path() / "comm");
        } catch (const std::exception&) {
            continue;  // the thread ended while we looked
        }
        // The comm file ends with a newline, which is stripped here.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

// The worker thread is found by the name start_worker gives it.
bool worker_thread_running() { return std::ranges::count(thread_names(), "launcher-worker") > 0; }

TEST(StartWorker, RunsTheLoopOnItsOwnNamedThreadUntilTheCommandsClose) {
    ScratchFolder release;
    ScratchFolder install;
    build_release(release.path(), game_release(), release_signer());
    // Checked first, so that the later check shows the thread start_worker made.
    ASSERT_FALSE(worker_thread_running());
    auto [command_tx, command_rx] = make_channel<WorkerCommand>();
    auto [event_tx, event_rx] = make_channel<WorkerEvent>();
    RepaintCounter repaints;

    auto started = start_worker(std::move(command_rx), std::move(event_tx),
                                folder_context(install.path(), release.path(), release_signer()), repaints.request());

    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(worker_thread_running());
    command_tx.send(WorkerCommand::Check);
    // receive waits, so this confirms the loop answers the Check.
    const auto answer = event_rx.receive();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<event::CheckResult>(*answer));

    { auto closed = std::move(command_tx); }
    // The event sender goes with the thread: the channel closes when it ends.
    EXPECT_EQ(event_rx.receive(), std::nullopt);
    // The thread ends just after it lets go of the sender; on a busy machine that can take a while.
    for (int i = 0; i < 6000 && worker_thread_running(); ++i) std::this_thread::sleep_for(10ms);
    // The loop above allows up to 6000 waits of 10 ms, 60 s in all, before the thread must be
    // gone.
    EXPECT_FALSE(worker_thread_running());
}

}  // namespace
}  // namespace mb::test
