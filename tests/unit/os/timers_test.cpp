// Timers against a fake clock, including the wrap of the millisecond clock
// at 0xFFFFFFFF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/osapi.h"

namespace {

uint32_t fakeNow = 0;
uint32_t readFakeClock()
{
    return fakeNow;
}

// Names in the order their callbacks ran, shared by all callbacks here and cleared by SetUp.
std::vector<std::string> fired;

// Passed to record as the callback argument. rearm is the value the callback returns: 0 leaves the
// timer disarmed, anything else re-arms it that many milliseconds later.
struct Probe {
    std::string name;
    uint32_t rearm = 0;
    uint32_t seenNow = 0;
};

uint32_t record(TimerRecord *, uint32_t now, void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->seenNow = now;
    fired.push_back(p->name);
    return p->rearm;
}

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = osWaitSeam;
        osWaitSeam.now = readFakeClock;
        fired.clear();
        TimerInit();
    }
    void TearDown() override
    {
        // Drops timers still pending without running them. They point at Probes that were local to
        // the test body and no longer exist.
        TimerInit();
        osWaitSeam = saved;
    }
    void advanceTo(uint32_t t)
    {
        // The clock alone fires nothing; due timers run in TimerCheck.
        fakeNow = t;
        TimerCheck();
    }
    OsWaitSeam saved;
};

// The expiries are 1300, 1100, 1200 and 1200. At 1150 only b is due, and at 1300 d runs before c
// because it was set later for the same time.
TEST_F(TimersTest, RunInExpiryOrderAndEqualTimesRunLastSetFirst)
{
    fakeNow = 1000;
    Probe a{"a"}, b{"b"}, c{"c"}, d{"d"};
    TimerSet(nullptr, 0, 300, record, &a);
    TimerSet(nullptr, 0, 100, record, &b);
    TimerSet(nullptr, 0, 200, record, &c);
    TimerSet(nullptr, 0, 200, record, &d);
    advanceTo(1150);
    EXPECT_EQ(fired, (std::vector<std::string>{"b"}));
    advanceTo(1300);
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_EQ(TimerFirstPending(), nullptr);
}

TEST_F(TimersTest, AbsoluteTimerExpiresAtItsTime)
{
    fakeNow = 5000;
    Probe a{"a"};
    TimerSet(nullptr, TimerAbsolute, 7000, record, &a);
    advanceTo(6999);
    EXPECT_TRUE(fired.empty());
    advanceTo(7000);
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
}

// 4000 has already passed at 5000, so the callback runs inside TimerSet. Its return value of 50
// counts from now, giving 5050 and not 4050.
TEST_F(TimersTest, PastDueTimerRunsAtOnceAndRearmsRelativeToNow)
{
    fakeNow = 5000;
    Probe a{"a", 50};
    TimerRecord *t = TimerSet(nullptr, TimerAbsolute, 4000, record, &a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
    EXPECT_EQ(a.seenNow, 5000u);
    ASSERT_EQ(TimerFirstPending(), t);
    EXPECT_EQ(t->expiry, 5050u);
    a.rearm = 0;
    advanceTo(5050);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(TimerFirstPending(), nullptr);
}

// A time of zero disarms the timer but keeps its record, which can be set again and must still be
// freed. With TimerForceOld the pending callback runs first; without it, it is dropped.
TEST_F(TimersTest, ZeroTimeDisarmsAndForceOldRunsTheOldCallback)
{
    fakeNow = 0;
    Probe a{"a"};
    TimerRecord *t = TimerSet(nullptr, 0, 100, record, &a);
    EXPECT_EQ(TimerSet(t, 0, 0, record, &a), t);
    EXPECT_EQ(TimerFirstPending(), nullptr);
    EXPECT_TRUE(fired.empty());
    TimerSet(t, 0, 100, record, &a);
    TimerSet(t, TimerForceOld, 0, record, &a);
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
    EXPECT_EQ(TimerFirstPending(), nullptr);
    TimerFree(t);
}

TEST_F(TimersTest, ForceRunsOnlyPendingTimers)
{
    fakeNow = 0;
    Probe a{"a"};
    TimerRecord *t = TimerSet(nullptr, 0, 100, record, &a);
    EXPECT_TRUE(TimerForce(t));
    EXPECT_EQ(fired.size(), 1u);
    // The first force ran the callback, which returned 0, so the timer is no longer pending and a
    // second force has nothing to run.
    EXPECT_FALSE(TimerForce(t));
    EXPECT_EQ(fired.size(), 1u);
    TimerFree(t);
}

// A callback that cancels and frees another timer, and frees itself.
TimerRecord *victim = nullptr;
uint32_t cancelOther(TimerRecord *self, uint32_t, void *)
{
    fired.push_back("canceller");
    TimerFree(victim);
    victim = nullptr;
    TimerFree(self);
    // Zero asks for no re-arming, which matters here because the record has already been freed.
    return 0;
}

TEST_F(TimersTest, CallbackMayCancelOthersAndFreeItself)
{
    fakeNow = 0;
    Probe v{"victim"};
    TimerSet(nullptr, 0, 10, cancelOther, nullptr);
    victim = TimerSet(nullptr, 0, 20, record, &v);
    // Both timers are due at 100. The one for 10 runs first and frees the one for 20, so the check
    // must not rely on a successor it noted before the callback.
    advanceTo(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"canceller"}));
    EXPECT_EQ(TimerFirstPending(), nullptr);
}

// Sets its own timer from inside the callback, now with record as the function. The 0 it returns
// must not undo that setting, so the timer stays pending for 510.
uint32_t rearmSelf(TimerRecord *self, uint32_t, void *arg)
{
    fired.push_back("self");
    TimerSet(self, 0, 500, record, arg);
    return 0;
}

TEST_F(TimersTest, CallbackMayRearmItsOwnTimer)
{
    fakeNow = 0;
    Probe p{"again"};
    TimerRecord *t = TimerSet(nullptr, 0, 10, rearmSelf, &p);
    advanceTo(10);
    ASSERT_EQ(TimerFirstPending(), t);
    EXPECT_EQ(t->expiry, 510u);
    advanceTo(510);
    EXPECT_EQ(fired, (std::vector<std::string>{"self", "again"}));
}

struct WrapCase {
    uint32_t start;
    uint32_t delay;
};

class TimersWrapTest : public TimersTest, public ::testing::WithParamInterface<WrapCase> {};

// The sums wrap as 32-bit values. Starting at 0xFFFFFF00 with a delay of 0x200, early is due at 0
// and late at 0x100. Each is checked one millisecond before its time and again at it.
TEST_P(TimersWrapTest, TimerAcrossTheWrapWaitsItsFullTime)
{
    const WrapCase &c = GetParam();
    fakeNow = c.start;
    Probe late{"late"}, early{"early"};
    TimerSet(nullptr, 0, c.delay, record, &late);
    TimerSet(nullptr, 0, c.delay / 2, record, &early);
    advanceTo(c.start + c.delay / 2 - 1);
    EXPECT_TRUE(fired.empty());
    advanceTo(c.start + c.delay / 2);
    EXPECT_EQ(fired, (std::vector<std::string>{"early"}));
    advanceTo(c.start + c.delay - 1);
    EXPECT_EQ(fired.size(), 1u);
    advanceTo(c.start + c.delay);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
}

INSTANTIATE_TEST_SUITE_P(Wrap, TimersWrapTest,
                         ::testing::Values(WrapCase{0xFFFFFF00u, 0x200}, WrapCase{0xFFFFFFFFu, 2},
                                           WrapCase{0x80000000u, 0x7FFFFFF0u}, WrapCase{0xFFFFF000u, 0x7FFFFFFEu}));

// From 0xFFFFFFF0, the time 0xFFFFFFF8 is 8 ms ahead and 0x10 is 32 ms ahead. A plain unsigned
// comparison would put them the other way round, and they are set in that wrong order too.
TEST_F(TimersTest, OrderHoldsAcrossTheWrap)
{
    fakeNow = 0xFFFFFFF0u;
    Probe before{"before"}, after{"after"};
    TimerSet(nullptr, TimerAbsolute, 0x00000010u, record, &after);
    TimerSet(nullptr, TimerAbsolute, 0xFFFFFFF8u, record, &before);
    advanceTo(0x20);
    EXPECT_EQ(fired, (std::vector<std::string>{"before", "after"}));
}

// Unlimited, 0xFFFFFFF0 added to 100 would wrap to 84, which looks like 16 ms ago, and the timer
// would fire at once.
TEST_F(TimersTest, RelativeTimesOf2To31AreCapped)
{
    fakeNow = 100;
    Probe p{"p"};
    TimerRecord *t = TimerSet(nullptr, 0, 0xFFFFFFF0u, record, &p);
    ASSERT_EQ(TimerFirstPending(), t);
    EXPECT_EQ(t->expiry, 100u + TimerMaxRelative);
    EXPECT_TRUE(fired.empty());
    advanceTo(100 + TimerMaxRelative - 1);
    EXPECT_TRUE(fired.empty());
    advanceTo(100 + TimerMaxRelative);
    EXPECT_EQ(fired.size(), 1u);
}

// Moving the clock past both expiries shows that the timers were dropped without their callbacks
// being run, either by TimerInit or later.
TEST_F(TimersTest, InitFreesPendingTimers)
{
    fakeNow = 0;
    Probe p{"p"};
    TimerSet(nullptr, 0, 10, record, &p);
    TimerSet(nullptr, 0, 20, record, &p);
    TimerInit();
    EXPECT_EQ(TimerFirstPending(), nullptr);
    advanceTo(100);
    EXPECT_TRUE(fired.empty());
}

} // namespace
