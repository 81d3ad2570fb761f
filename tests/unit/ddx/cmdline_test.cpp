// The command line: every case runs in a child process, since the options
// set process-wide state and some of them end the process.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "os/osapi.h"

namespace {

// Runs ProcessCommandLine on a table of argument lists, each in a death-test child, and compares
// exit status and messages. If the walk returns, the child tests the global state with the row's
// check and exits with 0, or with 99 when the check fails. If an option ends the process, the
// status is the one that option chose. The check has to run in the child, because the parent never
// sees the globals changed there.
struct CommandLine {
    const char *name;
    std::vector<const char *> args;
    int status;          // exit status
    const char *message; // regular expression the messages must match
    bool (*check)();     // state after a walk that returns; null: none
};

bool vt07() { return ddxRequestedVT == 7; }
// Missing digits are no error; the request reads -1 and not terminal 0.
bool vtWithoutDigits() { return ddxRequestedVT == -1; }
// The colon of ":5" is not part of the stored display.
bool display5() { return strcmp(display, "5") == 0; }
bool noBanner() { return !(ddxInfo.flags & DDX_SHOW_LOGO) && ddxNoBanner == 1; }
bool dataLimitZero() { return limitDataSpace == 0; }
// The option counts in kilobytes: 64 becomes 65536 bytes.
bool dataLimit64() { return limitDataSpace == 64 * 1024; }
bool noNetwork() { return !(ddxInfo.flags & DDX_NETWORK); }
bool accessOff() { return accessControlDisabled == 1; }
// Ten minutes in milliseconds. "-s" without its value must leave this default alone.
bool saverUnchanged() { return defaultScreenSaverTime == 10 * 60000u; }
bool probeMode() { return (ddxInfo.flags2 & DDX2_PROBE_MODE) && (ddxInfo.flags & DDX_FROM_SETUP); }
// "-bs" stands after "-config file", so it takes effect only if -config skips exactly one value.
bool afterConfig() { return disableBackingStore == 1; }

// Names become part of the gtest names, so they must be unique and hold only letters, digits and
// underscores. The pattern "^$" demands silence. In the row for -I the later arguments would exit
// with 1 on their own, so status 0 shows that the walk stopped there.
const CommandLine kCases[] = {
    {"vt07_opens_terminal_8", {"vt07"}, 0, "^$", vt07},
    {"vt_without_digits", {"vt"}, 0, "^$", vtWithoutDigits},
    {"display", {":5"}, 0, "^$", display5},
    {"nobanner_clears_logo", {"-nobanner"}, 0, "^$", noBanner},
    {"ld_zero_stays_zero", {"-ld", "0"}, 0, "^$", dataLimitZero},
    {"ld_in_kilobytes", {"-ld", "64"}, 0, "^$", dataLimit64},
    {"xnetaccess_none", {"-xnetaccess", "none"}, 0, "^$", noNetwork},
    {"xnetaccess_on", {"-xnetaccess", "on"}, 0, "^$", accessOff},
    {"xnetaccess_maybe_exits_1", {"-xnetaccess", "maybe"}, 1, "use: X \\[:<display>\\] \\[option\\]", nullptr},
    {"xnetaccess_last_exits_1", {"-xnetaccess"}, 1, "use: X", nullptr},
    {"unknown_option_exits_1", {"-bogus"}, 1, "use: X", nullptr},
    {"help_exits_0", {"-help"}, 0, "Vantor Dependent Usage:.*-fbonly", nullptr},
    {"config_with_file", {"-config", "file", "-bs"}, 0,
     "^Ignoring unsupported X-Server argument: \"-config file\"\n$", afterConfig},
    {"renderer_without_value", {"-renderer"}, 0, "^Missing value for X-Server argument: \"-renderer\"\n$", nullptr},
    {"cmap_without_value", {"-cmap"}, 0, "Missing value", nullptr},
    {"verbose_ignored", {"-verbose"}, 0, "^Ignoring unsupported X-Server argument: \"-verbose\"\n$", nullptr},
    {"missing_value_prints_usage", {"-s"}, 0, "use: X", saverUnchanged},
    {"I_ignores_the_rest", {"-I", "-bogus", "-xnetaccess"}, 0, "^$", nullptr},
    {"setup_and_probe_flags", {"-fromsetup", "-fromprobe"}, 0, "^$", probeMode},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineTest, Walk)
{
    // The threadsafe style starts the test program anew for the child, so no state from earlier
    // tests comes along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CommandLine &c = GetParam();
    // The vector ends in a null pointer that argc must not count: "-ld 64" makes four entries and
    // an argc of 3.
    EXPECT_EXIT(
        {
            std::vector<char *> argv = {const_cast<char *>("X")};
            for (const char *a : c.args)
                argv.push_back(const_cast<char *>(a));
            argv.push_back(nullptr);
            ProcessCommandLine(int(argv.size()) - 1, argv.data());
            exit(c.check && !c.check() ? 99 : 0);
        },
        ::testing::ExitedWithCode(c.status), c.message);
}

// The generator replaces the numeric suffix by the row's name, so a failure shows which case it
// was.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
