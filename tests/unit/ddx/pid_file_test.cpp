// The pid file: whom it keeps out and who removes it.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "ddx/pid_file.h"
#include "dix/globals.h"
#include "temp_dir.h"

namespace {

// Each test gets its own temporary root through VANTOR_SIM_ROOT, and display "77" becomes part of
// the file name, so no real pid file is touched. The reset in SetUp clears what an earlier test
// left in the process, including whether it had written the file.
class PidFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VANTOR_SIM_ROOT", dir.path().c_str(), 1);
        display = const_cast<char *>("77");
        ddxPidFileReset();
        mkdir((dir.path() + "/var").c_str(), 0755);
        mkdir((dir.path() + "/var/run").c_str(), 0755);
        path = dir.path() + "/var/run/server.77.pid";
    }
    void write(const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
    bool exists() { return access(path.c_str(), F_OK) == 0; }
    TempDir dir;
    std::string path;
};

TEST_F(PidFile, RunningOtherProcessRefuses)
{
    // The parent is certain to be running and is not this process.
    write(std::to_string(getppid()) + "\n");
    EXPECT_EQ(ddxCheckPidFile(), 1);
}

TEST_F(PidFile, StaleOwnOrEmptyIsIgnored)
{
    // No running process has a number this high, so the file counts as stale.
    write("2147483000\n");
    EXPECT_EQ(ddxCheckPidFile(), 0);
    write(std::to_string(getpid()) + "\n");
    EXPECT_EQ(ddxCheckPidFile(), 0);
    write("no number\n");
    EXPECT_EQ(ddxCheckPidFile(), 0);
}

TEST_F(PidFile, OnlyTheWriterRemovesIt)
{
    // The file exists before this process has written one, so removal must depend on who wrote it
    // and not on its presence.
    write("12345\n");
    ddxRemovePidFile();
    EXPECT_TRUE(exists()) << "a file this process did not write stays";
    ddxWritePidFile();
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int pid = 0;
    EXPECT_EQ(fscanf(f, "%d", &pid), 1);
    fclose(f);
    EXPECT_EQ(pid, getpid());
    ddxRemovePidFile();
    EXPECT_FALSE(exists());
}

TEST_F(PidFile, LongDisplayTextGivesNoPath)
{
    // The string is static because the global display still points into it after the test returns.
    static std::string longDisplay(5000, '9');
    display = longDisplay.data();
    EXPECT_STREQ(ddxPidFilePath(), "");
    EXPECT_EQ(ddxCheckPidFile(), 0);
}

} // namespace
