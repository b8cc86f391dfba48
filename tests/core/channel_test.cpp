/*
 * Checks how a channel behaves as its two ends come and go: values arrive in sending order, and a
 * queue that is merely empty is told apart from one whose senders are all gone. The first two
 * tests drop an end by moving it into a local that dies at once, which fixes the moment it leaves.
 */
#include "core/channel.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarvex {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndTellsEmptyFromDisconnected) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_TRUE(tx.send("a"));
  {
    auto copy = tx;  // a second sender keeps the channel open after the first is gone
    EXPECT_TRUE(copy.send("b"));
    { auto gone = std::move(tx); }
    EXPECT_TRUE(copy.send("c"));
  }
  // Values queued before the last sender left are still delivered, then the end is reported.
  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().value(), "c");
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendingToADroppedReceiverFailsAndDropsQueuedValues) {
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  // A weak pointer does not keep the value alive, so it expires only if the queue let go of it.
  std::weak_ptr<int> watch = queued;
  tx.send(std::move(queued));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(tx.send(std::make_shared<int>(2)));
  Receiver<int> unconnected;
  EXPECT_EQ(unconnected.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, RecvForWakesOnAValueAndOnTheLastSenderLeaving) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Empty);
  // The lambda owns the only sender, so the channel closes when the thread is done with it. The 10
  // s waits are ceilings, not expected times.
  std::thread([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(7);
  }).detach();
  EXPECT_EQ(rx.recv_for(10s).value(), 7);
  EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace tarvex
