/*
 * Checks the message functions by what they leave in ddxErrorLog and on standard error, the fatal
 * paths by how the process ends, and the signal handlers by the dispatcher flags they set. The
 * fixture empties the log and captures standard error before each test, and its TearDown collects
 * the captured text. Fatal calls run as death tests, so flags such as CoreDump change only in the
 * child.
 */
#include <signal.h>
#include <string.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dix/globals.h"
#include "vantor/os.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class MessageLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ddxErrorLog[0] = '\0';
        ddxErrorLogLength = 0;
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override { stderrText = ::testing::internal::GetCapturedStderr(); }
    std::string log() const { return std::string(ddxErrorLog, ddxErrorLogLength); }
    std::string stderrText;
};

TEST_F(MessageLog, KeepsTheNewestTextAcrossManyMessages)
{
    std::string all;
    // Each line is 30 bytes, so 20000 bytes overrun the 8191-character log more than twice and old
    // text has to be dropped.
    for (int i = 0; all.size() < 20000; i++) {
        char line[64];
        snprintf(line, sizeof line, "message %05d of the log test\n", i);
        ErrorF("%s", line);
        all += line;
        ASSERT_EQ(ddxErrorLogLength, strlen(ddxErrorLog));
        ASSERT_LE(ddxErrorLogLength, 8191u);
    }
    std::string held = log();
    EXPECT_GT(held.size(), 8000u);
    // What is held must be an exact suffix of everything written, with no gap or stale bytes.
    EXPECT_EQ(all.substr(all.size() - held.size()), held);
}

TEST_F(MessageLog, LongestMessageFitsIntoEmptyLog)
{
    std::string big(8191, 'x');
    ErrorF("%s", big.c_str());
    EXPECT_EQ(log(), big);
}

TEST_F(MessageLog, LongestMessageEmptiesALogThatHoldsOneByte)
{
    ErrorF("a");
    std::string big(8191, 'y');
    // One byte plus 8191 is over the limit, so the old byte has to go for the new message to stay
    // whole.
    ErrorF("%s", big.c_str());
    EXPECT_EQ(log(), big);
}

TEST_F(MessageLog, OverlongMessageIsCutTo8191Characters)
{
    std::string huge(10000, 'z');
    ErrorF("%s", huge.c_str());
    EXPECT_EQ(log(), std::string(8191, 'z'));
}

TEST_F(MessageLog, MessageGoesToStandardError)
{
    ErrorF("hello %d\n", 42);
    // Ends the capture early to read the text. A new capture is started afterwards because the
    // framework calls TearDown again and that needs one to end.
    TearDown();
    EXPECT_EQ(stderrText, "hello 42\n");
    ::testing::internal::CaptureStderr();
}

TEST_F(MessageLog, AuditPrefixUnlessFormatBeginsWithBlank)
{
    static char prog[] = "/usr/bin/Vantor";
    char *argv[] = {prog, nullptr};
    argvGlobal = argv;
    AuditF("client %d connected\n", 3);
    std::string first = log();
    AuditF(" continued\n");
    // argv is local to this test, so the global must not keep pointing at it.
    argvGlobal = nullptr;
    // Only the last component of "/usr/bin/Vantor" is expected in the prefix.
    EXPECT_THAT(first, MatchesRegex("AUDIT: [A-Z][a-z][a-z] .*[0-9]{4}: [0-9]+ Vantor: client 3 connected\n"));
    EXPECT_EQ(log(), first + " continued\n");
}

TEST(FatalError, PrintsMessageAndExitsWithStatus1)
{
    EXPECT_EXIT(FatalError("bad thing %d", 7), ::testing::ExitedWithCode(1),
                HasSubstr("\nFatal server error:\nbad thing 7\n"));
}

TEST(FatalError, AbortsWhenCoreDumpIsSet)
{
    EXPECT_EXIT(
        {
            CoreDump = 1;
            FatalError("core please");
        },
        ::testing::KilledBySignal(SIGABRT), HasSubstr("core please"));
}

TEST(FatalError, AbortServerExitsWithoutMessage)
{
    EXPECT_EXIT(AbortServer(), ::testing::ExitedWithCode(1), ::testing::Not(HasSubstr("Fatal server error")));
}

TEST(FatalError, NotImplementedIsFatal)
{
    EXPECT_EXIT(NotImplemented(), ::testing::ExitedWithCode(1), HasSubstr("Not implemented"));
}

TEST(SignalHandlers, SetDispatcherBits)
{
    dispatchException = 0;
    isItTimeToYield = 0;
    // The handlers are called directly, without raising a signal. Their bits accumulate in
    // dispatchException, and isItTimeToYield is cleared in between so that GiveUp must set it
    // itself.
    AutoResetServer(SIGHUP);
    EXPECT_EQ(dispatchException, DE_RESET);
    EXPECT_EQ(isItTimeToYield, 1);
    isItTimeToYield = 0;
    GiveUp(SIGTERM);
    EXPECT_EQ(dispatchException, DE_RESET | DE_TERMINATE);
    EXPECT_EQ(isItTimeToYield, 1);
    dispatchException = 0;
    isItTimeToYield = 0;
}

} // namespace
