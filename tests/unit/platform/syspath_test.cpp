/*
 * Checks which paths platformSystemPath moves under the root in VANTOR_SIM_ROOT, which it returns
 * unchanged and which it refuses. Each test sets or clears that process-wide variable first and
 * clears it at the end, so their order does not matter. Results go through a helper that turns
 * null into a marker string.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/syspath.h"

namespace {

std::string mapped(const char *path, size_t size = 4096)
{
    char buf[4096];
    const char *r = platformSystemPath(path, buf, size);
    return r ? r : "(none)";
}

TEST(SystemPath, SystemTreesMoveUnderTheSimulatedRoot)
{
    setenv("VANTOR_SIM_ROOT", "/sim", 1);
    struct Case {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/etc/Vantor.ini", "/sim/etc/Vantor.ini"},
        {"/etc", "/sim/etc"},
        {"/var/run/server.0.pid", "/sim/var/run/server.0.pid"},
        {"/var/adm/X0msgs", "/sim/var/adm/X0msgs"},
        {"/dev/tty0", "/sim/dev/tty0"},
        {"/proc/mtrr", "/sim/proc/mtrr"},
        {"/tmp/Vantor.ini", "/sim/tmp/Vantor.ini"},
        {"/usr/X11R6/lib/X11/Lumenor/etc/Xmodules", "/sim/usr/X11R6/lib/X11/Lumenor/etc/Xmodules"},
        {"/tmp/.X11-unix/X50", "/tmp/.X11-unix/X50"},
        {"/tmp/Vantor.ini.bak", "/tmp/Vantor.ini.bak"},
        {"/etcetera/x", "/etcetera/x"},
        {"/home/user/fonts", "/home/user/fonts"},
        {"relative/etc/x", "relative/etc/x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mapped(c.path), c.expected) << c.path;
    // The result has 17 characters and needs an 18th byte for its terminator; a buffer one byte
    // short gives null, not a cut path.
    EXPECT_EQ(mapped("/etc/X0.hosts", 17), "(none)");
    EXPECT_EQ(mapped("/etc/X0.hosts", 18), "/sim/etc/X0.hosts");
    unsetenv("VANTOR_SIM_ROOT");
}

TEST(SystemPath, NothingRealIsOpenedWithoutARoot)
{
    unsetenv("VANTOR_SIM_ROOT");
    EXPECT_EQ(mapped("/etc/Vantor.ini"), "(none)");
    EXPECT_EQ(mapped("/home/x"), "/home/x");
    // A relative root counts as none.
    setenv("VANTOR_SIM_ROOT", "not/absolute", 1);
    EXPECT_EQ(mapped("/dev/mem"), "(none)");
    unsetenv("VANTOR_SIM_ROOT");
}

} // namespace
