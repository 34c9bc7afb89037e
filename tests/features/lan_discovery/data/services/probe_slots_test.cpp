/*
 * Checks how probe slots are handed out, held, cancelled and given back when the capacity is two.
 * Each contender is a coroutine that asks for a slot under a tag, notes the outcome in a shared
 * Holder and keeps the slot until the test sets its release flag. The shared `order` vector
 * records the grants in sequence. Time is fake, so a release shows only after the test has
 * advanced the scheduler.
 */
#include "features/lan_discovery/data/services/probe_slots.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

// Takes a slot for `tag`, records when it got one (or that it got none), holds it until `release` is set.
struct Holder {
    // The key the slots are limited by: two holders with the same tag compete for a single slot.
    QString tag;
    bool done = false;
    bool granted = false;
    bool release = false;
};

// The holder is taken by value, so the coroutine frame keeps it alive; the other arguments are
// references and must outlive their use. `slots` is touched only to call acquire, which lets a
// test destroy the ProbeSlots while holders are still running.
QCoro::Task<void> holdSlot(ProbeSlots& slots, std::shared_ptr<Holder> holder, std::vector<QString>& order,
                           test::FakeScheduler& scheduler) {
    auto waiting = slots.acquire(holder->tag);
    const ProbeSlots::Slot slot = co_await std::move(waiting);
    holder->granted = static_cast<bool>(slot);
    if (slot) {
        order.push_back(holder->tag);
        // Polls every 10 ms of fake time, so setting `release` has no effect until the scheduler
        // advances past the next tick.
        while (!holder->release) {
            auto tick = scheduler.delay(std::chrono::milliseconds(10));
            co_await std::move(tick);
        }
    }
    // Set for refused waits too, so `done` without `granted` means the wait ended empty-handed. A
    // granted slot is given back right after this, when `slot` leaves scope.
    holder->done = true;
}

class ProbeSlotsTest : public ::testing::Test {
protected:
    std::shared_ptr<Holder> start(const QString& tag) {
        auto holder = std::make_shared<Holder>();
        holder->tag = tag;
        tasks.push_back(holdSlot(*slots, holder, order, *scheduler));
        // Lets the coroutine run up to its wait or its grant before the next one starts, which
        // makes the order of start calls the order of requests.
        scheduler->flush();
        return holder;
    }
    // Covers several 10 ms polls: one to notice a release, and the rest for whoever gets the slot
    // next.
    void settle() { scheduler->advance(std::chrono::milliseconds(50)); }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::unique_ptr<ProbeSlots> slots = std::make_unique<ProbeSlots>(2);
    std::vector<QString> order;
    // Declared last and so destroyed first, before the scheduler, slots and order vector the
    // coroutines refer to.
    std::vector<QCoro::Task<void>> tasks;
};

TEST_F(ProbeSlotsTest, AtMostTheCapacityHoldsASlotAndTheOthersFollowInCallOrder) {
    auto a = start(QStringLiteral("a"));
    auto b = start(QStringLiteral("b"));
    auto c = start(QStringLiteral("c"));
    auto d = start(QStringLiteral("d"));
    EXPECT_EQ(slots->inUse(), 2);
    EXPECT_EQ(slots->waiting(), 2);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    b->release = true;
    settle();
    EXPECT_TRUE(b->done);
    // A newcomer queues behind those already waiting.
    auto e = start(QStringLiteral("e"));
    // The slot b gave back went to c; d is still ahead of e in the queue.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(slots->inUse(), 2);

    a->release = c->release = d->release = e->release = true;
    scheduler->advance(std::chrono::seconds(1));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                           QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_EQ(slots->inUse(), 0);
    EXPECT_EQ(slots->waiting(), 0);
}

// A device holds one slot at a time: its second probe waits for its first, and the waits of other devices
// queued behind it go past it.
TEST_F(ProbeSlotsTest, ADeviceHoldsOneSlotAtATimeAndItsWaitLetsOthersPass) {
    auto a1 = start(QStringLiteral("a"));
    auto a2 = start(QStringLiteral("a"));
    // One of the two slots is free, yet the second request of a waits, because its first still
    // holds one.
    EXPECT_EQ(slots->inUse(), 1);
    EXPECT_EQ(slots->waiting(), 1);
    auto b = start(QStringLiteral("b"));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    b->release = true;
    settle();
    auto c = start(QStringLiteral("c"));
    auto a3 = start(QStringLiteral("a"));
    // c was asked for after a2 but takes the slot b left, since a2 cannot use it while a1 holds
    // its own.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(slots->waiting(), 2);

    // Its first slot back, the device's waits follow one at a time, in call order.
    a1->release = true;
    settle();
    EXPECT_TRUE(a1->done);
    EXPECT_TRUE(a2->granted);
    EXPECT_FALSE(a3->granted);
    EXPECT_EQ(slots->inUse(), 2);
    a2->release = true;
    settle();
    EXPECT_TRUE(a3->granted);
    a3->release = c->release = true;
    settle();
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                           QStringLiteral("a"), QStringLiteral("a")}));
    EXPECT_EQ(slots->inUse(), 0);
    EXPECT_EQ(slots->waiting(), 0);
}

TEST_F(ProbeSlotsTest, ACancelledWaitEndsWithoutASlotAndTheOthersKeepTheirPlace) {
    auto a = start(QStringLiteral("a"));
    auto b = start(QStringLiteral("b"));
    auto gone1 = start(QStringLiteral("gone"));
    auto c = start(QStringLiteral("c"));
    auto gone2 = start(QStringLiteral("gone"));
    slots->cancel(QStringLiteral("gone"));
    settle();
    EXPECT_TRUE(gone1->done);
    EXPECT_TRUE(gone2->done);
    EXPECT_FALSE(gone1->granted);
    EXPECT_FALSE(gone2->granted);
    // Cancelling ended both waits under that tag, the one ahead of c and the one behind it; only c
    // is left.
    EXPECT_EQ(slots->waiting(), 1);

    a->release = true;
    settle();
    EXPECT_EQ(order.back(), QStringLiteral("c"));
    b->release = c->release = true;
    settle();
    EXPECT_EQ(slots->inUse(), 0);
}

TEST_F(ProbeSlotsTest, GoingAwayEndsEveryWaitAndASlotGivenBackLaterIsHarmless) {
    auto a = start(QStringLiteral("a"));
    auto b = start(QStringLiteral("b"));
    auto c = start(QStringLiteral("c"));
    // Destroyed with a and b holding slots and c waiting: c must wake without a slot, and the two
    // holders later give theirs back to an owner that no longer exists.
    slots.reset();
    settle();
    EXPECT_TRUE(c->done);
    EXPECT_FALSE(c->granted);
    a->release = b->release = true;
    settle();
    EXPECT_TRUE(a->done);
    EXPECT_TRUE(b->done);
}

} // namespace
} // namespace tovrin
