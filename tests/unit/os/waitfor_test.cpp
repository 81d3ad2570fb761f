// The wait loop against a fake clock and a fake select: the time-out handed
// to select across the clock's wrap, timers run before waiting, the ready
// list's priorities, and pushed clients that wait with timers pending.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <vector>

#include "dix/dix_os.h"
#include "dix/globals.h"
#include "harness.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

// The harness's stand-ins want these two of its dispatcher.
ClientRequestProc harnessInitialVector[256];
void harnessForgetClient(ClientPtr) {}

namespace {

uint32_t fakeNow = 0;
uint32_t readFakeClock()
{
    return fakeNow;
}

// What one select call was given: limited is false when there was no time-out, and waitMs is then
// -1.
struct SelectCall {
    bool limited;
    long long waitMs;
};
std::vector<SelectCall> calls;
// What the fake select does on each call: the result, and an errno.
std::vector<std::pair<int, int>> script;

int fakeSelect(int, fd_set *readfds, fd_set *writefds, fd_set *, struct timeval *timeout)
{
    calls.push_back({timeout != nullptr,
                     timeout ? static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000 : -1});
    EXPECT_TRUE(!timeout || (timeout->tv_sec >= 0 && timeout->tv_usec >= 0 && timeout->tv_usec < 1000000));
    size_t i = calls.size() - 1;
    auto [result, err] = i < script.size() ? script[i] : std::pair<int, int>{-1, EINTR};
    // The last scripted call also raises dispatchException, so that the wait loop ends and does
    // not call select over and over. Calls beyond the script act as interrupted.
    if (i + 1 >= script.size())
        dispatchException = DE_TERMINATE;
    if (readfds)
        FD_ZERO(readfds);
    if (writefds)
        FD_ZERO(writefds);
    // Set last, so that nothing done above can overwrite the value the caller is to see.
    errno = err;
    return result;
}

uint32_t countFired(TimerRecord *, uint32_t, void *arg)
{
    ++*static_cast<int *>(arg);
    return 0;
}

class WaitForSomethingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = osWaitSeam;
        osWaitSeam.now = readFakeClock;
        osWaitSeam.select = fakeSelect;
        calls.clear();
        script.clear();
        dispatchException = 0;
        TimerInit();
        // These descriptor sets are globals shared with the code under test, so leftovers from an
        // earlier test would change what the wait sees.
        FdSetClear(&ClientsWithInput);
        FdSetClear(&PushedInputClients);
        FdSetClear(&AllSockets);
        FdSetClear(&AllClients);
    }
    void TearDown() override
    {
        // Pending timers point at counters local to the test body, so they have to go before any
        // later check could run them.
        TimerInit();
        osWaitSeam = saved;
        dispatchException = 0;
        for (int i = 1; i < MAXCLIENTS; i++)
            clients[i] = nullptr;
        for (int &c : ConnectionTranslation)
            c = 0;
        FdSetClear(&ClientsWithInput);
        FdSetClear(&PushedInputClients);
    }
    int wait()
    {
        int ready[MAXCLIENTS];
        return WaitForSomething(ready);
    }
    OsWaitSeam saved;
};

// From 0xFFFFFFF0 to 0x20 is 0x30, or 48 ms, across the wrap. The timer is not due, so it limits
// the wait and does not fire.
TEST_F(WaitForSomethingTest, WaitUntilTheNextTimerAcrossTheWrap)
{
    fakeNow = 0xFFFFFFF0u;
    int fired = 0;
    TimerSet(nullptr, TimerAbsolute, 0x00000020u, countFired, &fired);
    script = {{0, 0}};
    EXPECT_EQ(wait(), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].limited);
    EXPECT_EQ(calls[0].waitMs, 0x30);
    EXPECT_EQ(fired, 0);
}

TEST_F(WaitForSomethingTest, DueTimersRunBeforeTheWaitAndNeverMakeItNegative)
{
    fakeNow = 0x7FFFFFF0u;
    int fired = 0;
    TimerSet(nullptr, TimerAbsolute, 0x7FFFFFF0u + 5, countFired, &fired);
    TimerSet(nullptr, TimerAbsolute, 0x7FFFFFF0u + 500, countFired, &fired);
    // 100 ms pass after the timers are set. The first, due after 5, must run before select is
    // called, and the second leaves 500 - 100 = 400 ms to wait.
    fakeNow += 100;
    script = {{0, 0}};
    wait();
    EXPECT_EQ(fired, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].waitMs, 400);
}

TEST_F(WaitForSomethingTest, TimersRunAfterATimedOutWait)
{
    fakeNow = 1000;
    int fired = 0;
    TimerSet(nullptr, 0, 50, countFired, &fired);
    script = {{-1, EINTR}, {0, 0}};
    // The fake select advances nothing: move the clock as the wait would.
    osWaitSeam.select = [](int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *t) {
        fakeNow += 60;
        return fakeSelect(n, r, w, e, t);
    };
    wait();
    EXPECT_EQ(fired, 1);
}

// Descriptors 10 to 13 belong to clients 1 to 4 with priorities 0, 2, 0 and 2. All four have input
// buffered, but only clients 2 and 4 are returned.
TEST_F(WaitForSomethingTest, ReadyListHoldsOnlyTheHighestPriority)
{
    ClientRec records[4] = {};
    const int priorities[4] = {0, 2, 0, 2};
    for (int i = 0; i < 4; i++) {
        records[i].index = i + 1;
        records[i].priority = priorities[i];
        clients[i + 1] = &records[i];
        ConnectionTranslation[10 + i] = i + 1;
        FdSetAdd(&ClientsWithInput, 10 + i);
    }
    int ready[MAXCLIENTS];
    ASSERT_EQ(WaitForSomething(ready), 2);
    EXPECT_EQ(ready[0], 2);
    EXPECT_EQ(ready[1], 4);
    EXPECT_TRUE(calls.empty()) << "buffered requests are served without a select";
}

TEST_F(WaitForSomethingTest, IgnoredPushedClientKeepsTheTimerWait)
{
    fakeNow = 5000;
    int fired = 0;
    TimerSet(nullptr, 0, 250, countFired, &fired);
    // Descriptor 12 has pushed input but no client behind it in this test. It must neither lift
    // the timer's limit nor shorten the 250 ms.
    FdSetAdd(&PushedInputClients, 12);
    script = {{0, 0}};
    wait();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].limited);
    EXPECT_EQ(calls[0].waitMs, 250);
}

// Fixes the last device event at 100000 ms and the saver time at 1000 ms, so waitAt(idle) can
// place the clock by idle time alone.
class ScreenSaverTest : public WaitForSomethingTest {
protected:
    void SetUp() override
    {
        WaitForSomethingTest::SetUp();
        harnessScreenSaves = 0;
        screenSaverNext = 0;
        lastDeviceEventTime.milliseconds = 100000;
        ScreenSaverTime = 1000;
    }
    void TearDown() override
    {
        // Left set, the saver time would limit the waits of later tests.
        ScreenSaverTime = 0;
        ScreenSaverInterval = 0;
        WaitForSomethingTest::TearDown();
    }
    // Runs one wait after the given idle time and returns its length, or -1 for an unlimited one.
    // calls must be emptied because fakeSelect uses its size to index the script.
    // dispatchException must be cleared because the previous wait left it set, and select would
    // then be skipped.
    long long waitAt(uint32_t idle)
    {
        fakeNow = 100000 + idle;
        calls.clear();
        script = {{0, 0}};
        dispatchException = 0;
        wait();
        return calls.at(0).limited ? calls[0].waitMs : -1;
    }
};

// 300 ms idle out of 1000 leaves 700 to wait.
TEST_F(ScreenSaverTest, WaitEndsWhenTheSaverIsDue)
{
    EXPECT_EQ(waitAt(300), 700);
    EXPECT_EQ(harnessScreenSaves, 0);
}

// At 1500 the saver is overdue and starts. screenSaverNext becomes -1, which lifts the time limit
// and prevents a second start at 5000. At 200 idle the time is positive again, 1000 - 200 = 800,
// and the mark returns to 0.
TEST_F(ScreenSaverTest, WithoutIntervalTheSaverStartsOncePerIdlePeriod)
{
    ScreenSaverInterval = 0;
    EXPECT_EQ(waitAt(1500), -1);
    EXPECT_EQ(harnessScreenSaves, 1);
    EXPECT_EQ(screenSaverNext, -1);
    waitAt(5000);
    EXPECT_EQ(harnessScreenSaves, 1);
    // Device input makes the time-out positive again.
    EXPECT_EQ(waitAt(200), 800);
    EXPECT_EQ(screenSaverNext, 0);
}

// The start at 1500 moves the next due time to 1000 + 600 = 1600, leaving 100 ms, and at 1550
// there are 50 left. At 1600 the saver runs again and the next is 600 ms away.
TEST_F(ScreenSaverTest, IntervalCyclesTheSaver)
{
    ScreenSaverInterval = 600;
    EXPECT_EQ(waitAt(1500), 100);
    EXPECT_EQ(harnessScreenSaves, 1);
    EXPECT_EQ(screenSaverNext, 600);
    EXPECT_EQ(waitAt(1550), 50);
    EXPECT_EQ(harnessScreenSaves, 1);
    EXPECT_EQ(waitAt(1600), 600);
    EXPECT_EQ(harnessScreenSaves, 2);
}

TEST_F(WaitForSomethingTest, BadDescriptorClosesItsClientAndEndsTheWaitWhenNoneIsLeft)
{
    auto *client = static_cast<ClientPtr>(Xcalloc(sizeof(ClientRec)));
    auto *oc = static_cast<OsCommPtr>(Xcalloc(sizeof(OsConnectionRecord)));
    ASSERT_TRUE(client && oc);
    oc->fd = 40;
    oc->close = CloseClientConnection;
    oc->flush = FlushClientOutput;
    client->index = 5;
    client->osPrivate = oc;
    clients[5] = client;
    // One past the highest client index in use, here 5.
    currentMaxClients = 6;
    ConnectionTranslation[40] = 5;
    FdSetAdd(&AllClients, 40);
    FdSetAdd(&AllSockets, 40);
    // The wait fails with EBADF, then the probe of descriptor 40 fails.
    script = {{-1, EBADF}, {-1, EBADF}, {-1, EINTR}};
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(clients[5], nullptr);
    EXPECT_TRUE(FdSetEmpty(&AllClients));
    EXPECT_EQ(ConnectionTranslation[40], 0);
    // Only the wait and the probe take place. The third script entry is never used, but it keeps
    // the probe from being the last scripted call, which would raise dispatchException. The wait
    // must therefore end because no client is left.
    EXPECT_EQ(calls.size(), 2u);
}

// A pending exception must end the wait at once, before it can block in select.
TEST_F(WaitForSomethingTest, PendingExceptionSkipsTheSelect)
{
    dispatchException = DE_RESET;
    EXPECT_EQ(wait(), 0);
    EXPECT_TRUE(calls.empty());
}

} // namespace
