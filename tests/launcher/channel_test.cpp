#include "launcher/channel.hpp"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(Channel, KeepsOrderAndNeverBlocksTheSender) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(tx.send(i));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.try_receive(), i);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_FALSE(rx.closed());
}

TEST(Channel, DroppedSenderClosesAfterTheQueueDrains) {
    auto [tx, rx] = make_channel<std::string>();
    tx.send("last");
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.receive(), "last");
    EXPECT_EQ(rx.receive(), std::nullopt);
    EXPECT_TRUE(rx.closed());
}

// The worker's receiver ends last when the window has gone: it frees the
// shared state, and the values still queued with it. (ThreadSanitizer tells
// whether the state's mutex is still held at that moment.)
TEST(Channel, AReceiverThatOutlivesItsSenderFreesWhatIsLeft) {
    auto alive = std::make_shared<int>(0);
    {
        auto [tx, rx] = make_channel<std::shared_ptr<int>>();
        tx.send(alive);
        tx.send(alive);
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.receive(), alive);
        EXPECT_EQ(alive.use_count(), 2);
    }
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(Channel, SendToDroppedReceiverHandsTheValueBack) {
    auto [tx, rx] = make_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.send("kept"), "kept");
}

TEST(Channel, BlockingReceiveWakesOnSendFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    std::thread sender([tx = std::move(tx)]() mutable {
        tx.send(7);
        tx.send(8);
    });
    EXPECT_EQ(rx.receive(), 7);
    EXPECT_EQ(rx.receive(), 8);
    sender.join();
    EXPECT_EQ(rx.receive(), std::nullopt);
}

}  // namespace
}  // namespace mb
