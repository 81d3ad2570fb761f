/*
 * Covers small operating system helpers one by one: shortening a wait, reading the millisecond
 * clock, installing signal handlers and building the font server's authorization block. The tests
 * share no fixture, and the signal test puts the earlier handler back at the end.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "vantor/os.h"

namespace {

TEST(AdjustWaitForDelay, KeepsTheSmallestDelay)
{
    struct timeval *timeout = nullptr;
    // With a null pointer the function supplies the timeval itself. 2500 ms becomes 2 s and 500000
    // us; the longer 3000 leaves that alone and the shorter 100 replaces it.
    AdjustWaitForDelay(&timeout, 2500);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->tv_sec, 2);
    EXPECT_EQ(timeout->tv_usec, 500000);
    AdjustWaitForDelay(&timeout, 3000);
    EXPECT_EQ(timeout->tv_sec, 2);
    EXPECT_EQ(timeout->tv_usec, 500000);
    AdjustWaitForDelay(&timeout, 100);
    EXPECT_EQ(timeout->tv_sec, 0);
    EXPECT_EQ(timeout->tv_usec, 100000);

    struct timeval own = {5, 0};
    struct timeval *mine = &own;
    // A caller's own timeval is shortened in place and the pointer stays on it.
    AdjustWaitForDelay(&mine, 1234);
    EXPECT_EQ(mine, &own);
    EXPECT_EQ(own.tv_sec, 1);
    EXPECT_EQ(own.tv_usec, 234000);
}

TEST(GetTimeInMillis, FollowsTheTimeOfDay)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    unsigned long expected = static_cast<unsigned long>(tv.tv_sec) * 1000UL + tv.tv_usec / 1000;
    unsigned long got = GetTimeInMillis();
    // The subtraction is unsigned, so a result earlier than expected wraps to a huge number and
    // fails too.
    EXPECT_LT(got - expected, 1000UL);
}

int handled = 0;
void countingHandler(int) { handled++; }

TEST(SetSignalHandler, ReturnsThePreviousHandlerAndBlocksItsSignal)
{
    OsSigHandlerPtr before = SetSignalHandler(SIGUSR2, countingHandler);
    EXPECT_EQ(SetSignalHandler(SIGUSR2, countingHandler), countingHandler);
    struct sigaction act;
    sigaction(SIGUSR2, nullptr, &act);
    EXPECT_TRUE(sigismember(&act.sa_mask, SIGUSR2));
    // Without SA_RESTART a blocking call that the signal interrupts returns EINTR and is not
    // resumed.
    EXPECT_EQ(act.sa_flags & SA_RESTART, 0);
    raise(SIGUSR2);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(SetSignalHandler(SIGUSR2, SIG_IGN), countingHandler);
    sigaction(SIGUSR2, nullptr, &act);
    // Ignoring the signal must leave it out of the mask again.
    EXPECT_FALSE(sigismember(&act.sa_mask, SIGUSR2));
    SetSignalHandler(SIGUSR2, before);
}

TEST(GetFontServerAuthorization, BuildsTheHostNameBlock)
{
    char *data = nullptr;
    int length = 0;
    ASSERT_EQ(GetFontServerAuthorization(&data, &length), 1);
    ASSERT_NE(data, nullptr);
    auto *b = reinterpret_cast<unsigned char *>(data);
    // Two big-endian lengths come first, each counting its terminating NUL. The 14-byte name
    // starts at offset 4 and the host name at 18.
    EXPECT_EQ(b[0] << 8 | b[1], 14);
    int hostLen = b[2] << 8 | b[3];
    EXPECT_EQ(length, 4 + 14 + hostLen);
    EXPECT_STREQ(data + 4, "hp-hostname-1");
    EXPECT_EQ(static_cast<int>(strlen(data + 18)) + 1, hostLen);
    char *again = nullptr;
    int againLength = 0;
    GetFontServerAuthorization(&again, &againLength);
    // The second call hands out the same buffer, so a caller must not free it.
    EXPECT_EQ(again, data);
    EXPECT_EQ(againLength, length);
}

} // namespace
