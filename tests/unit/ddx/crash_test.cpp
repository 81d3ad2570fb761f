// The crash handler in a child process: a loaded test module makes a bad
// memory access and the child writes the panic report and dies of SIGSEGV.
#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ddx/crash.h"
#include "ddx/ddx.h"
#include "dix/globals.h"
#include "temp_dir.h"
#include "vantor/loader.h"
#include "vantor/os.h"

// The console calls, logged so that the report shows them.
extern "C" {
// Crashes forked children on purpose and reads the report each leaves in var/adm/X73panic under a
// temporary root. The linker's wrap symbols send two console calls through loggers, so their place
// in the error log shows when the console was given back. crashChild sets the root and display,
// loads the test module, runs an optional preparation, installs the handler and faults. Exit codes
// 89 to 92 mark a child that stopped at a known step instead of crashing. The parent waits for the
// child before it reads, since only then is the report complete.
int __real_platformKdSetMode(int fd, int mode);
int __real_platformVtActivate(int fd, int vt);

int __wrap_platformKdSetMode(int fd, int mode)
{
    ErrorF("console: KDSETMODE %d\n", mode);
    // The __real_ name reaches the wrapped function; calling it by its plain name would come back
    // here without end.
    return __real_platformKdSetMode(fd, mode);
}

int __wrap_platformVtActivate(int fd, int vt)
{
    ErrorF("console: VT_ACTIVATE %d\n", vt);
    return __real_platformVtActivate(fd, vt);
}
}

namespace {

typedef int (*BadAccessProc)(int depth);

// A missing file gives an empty string, so the tests check the content and not the opening.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the module's bad access in a child; returns the wait status.
int crashChild(const TempDir &root, void (*prepare)())
{
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the parent's environment stays as it was.
        setenv("VANTOR_SIM_ROOT", root.path().c_str(), 1);
        // The display number becomes part of the report's file name, X73panic.
        display = const_cast<char *>("73");
        // The loader needs its export table and search directory before a module can be opened.
        XdlInit(nullptr, nullptr, loaderExportTable, nullptr, CRASHDRV_DIR);
        if (!XdlOpen(nullptr, "crashdrv.ddx"))
            _exit(89);
        auto bad = reinterpret_cast<BadAccessProc>(XdlSymbol(nullptr, "crashdrvBadAccess"));
        if (!bad)
            _exit(90);
        // Logged before the handler is installed; the report must still begin with it.
        ErrorF("crash test: first message\n");
        // Runs after the module is loaded and before the handler goes in, so it can set the state
        // the handler will find.
        if (prepare)
            prepare();
        ddxInstallCrashHandler();
        bad(3);
        // Reached only if the bad access did not end the child. _exit skips the exit handlers
        // copied from the test program.
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashHandler, ReportsAFaultInAModuleAndEndsWithTheSignal)
{
    TempDir root;
    root.write("etc/Vantor.ini", "[SETTINGS]\nDEBUG = TRUE;\n");
    int status = crashChild(root, nullptr);
    // The handler must let the signal end the process, so that the parent sees a crash and not a
    // normal exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::string path = root / "var/adm/X73panic";
    std::string report = readFile(path);
    ASSERT_FALSE(report.empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(report.rfind("*** Error Log ***\n\ncrash test: first message\n", 0), 0u) << report;
    EXPECT_NE(report.find("\n\n*** Vantor.ini ***\n\n[SETTINGS]\nDEBUG = TRUE;\n"), std::string::npos);
    size_t trace = report.find("\n\n*** Stack Trace ***\n\n");
    ASSERT_NE(trace, std::string::npos);
    // Cut at the heading, so that the patterns below cannot match text copied from the log or the
    // settings.
    std::string rest = report.substr(trace);
    EXPECT_TRUE(std::regex_search(rest, std::regex("%eax     0x[0-9a-f]{8}      %ecx     0x[0-9a-f]{8}      "
                                                   "%edx     0x[0-9a-f]{8}\n")));
    // Trap 14 is the x86 page fault.
    EXPECT_TRUE(std::regex_search(rest, std::regex("%eflags  0x[0-9a-f]{8}      %trapno  0x0e\n\n")));
    // The faulting function first, with its module-local name, then its callers.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(rest, first, std::regex("\n\n(0x[0-9a-f]{8}): (.*)\n")));
    EXPECT_TRUE(std::regex_match(first[2].str(), std::regex("crashdrv\\.ddx::crashdrvPoke\\+[0-9a-f]+")))
        << first[2];
    std::regex line("0x[0-9a-f]{8}: [^\n]*\n");
    auto lines = std::distance(std::sregex_iterator(rest.begin(), rest.end(), line), std::sregex_iterator());
    EXPECT_GE(lines, 6) << rest;
    EXPECT_LE(lines, 32);
    EXPECT_NE(rest.find("crashdrv.ddx::crashdrvDescend+"), std::string::npos) << rest;
    // This function is exported, as the lookup by XdlSymbol shows, and appears without the module
    // prefix that the local ones carry.
    EXPECT_NE(rest.find(": crashdrvBadAccess+"), std::string::npos) << rest;

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. A plain report is readable by
    // all but not executable.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((root / "var/adm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

void prepareDisplay()
{
    // The display preparation installs the handler itself.
    if (!ddxPrepareDisplay())
        _exit(92);
    // Marks in the log where preparation ended, so the calls made by the handler can be told from
    // earlier ones.
    ErrorF("crash test: display prepared\n");
}

TEST(CrashHandler, TheConsoleIsGivenBackBeforeTheReport)
{
    TempDir root;
    int status = crashChild(root, prepareDisplay);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string report = readFile(root / "var/adm/X73panic");
    size_t prepared = report.find("console: KDSETMODE 1\ncrash test: display prepared\n");
    ASSERT_NE(prepared, std::string::npos) << report;
    // The search starts at the mark. Mode 1 is the console's graphics mode and 0 its text mode;
    // text mode must come first, then the switch to the terminal.
    size_t textMode = report.find("console: KDSETMODE 0\nconsole: VT_ACTIVATE 1\n", prepared);
    EXPECT_NE(textMode, std::string::npos) << report;
    EXPECT_LT(textMode, report.find("*** Stack Trace ***"));
}

TEST(CrashHandler, WithoutASettingsFileTheReportHasNoSettingsSection)
{
    TempDir root;
    int status = crashChild(root, nullptr);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string report = readFile(root / "var/adm/X73panic");
    // Not even the heading is written when there is no file to copy.
    EXPECT_EQ(report.find("*** Vantor.ini ***"), std::string::npos);
    EXPECT_NE(report.find("*** Stack Trace ***"), std::string::npos);
}

// The volatile frame and the addition after the call keep the compiler from turning the recursion
// into a loop. Each call takes at least 4096 bytes, so a stack of 8 MiB is used up within 2048
// calls.
__attribute__((noinline)) int overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

// The handler cannot run on the exhausted stack: without a separate signal stack the kernel would
// end the child with no report.
TEST(CrashHandler, AStackOverflowStillGetsItsReport)
{
    TempDir root;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VANTOR_SIM_ROOT", root.path().c_str(), 1);
        display = const_cast<char *>("73");
        ddxInstallCrashHandler();
        overflow(0);
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string report = readFile(root / "var/adm/X73panic");
    size_t trace = report.find("*** Stack Trace ***");
    ASSERT_NE(trace, std::string::npos) << report;
    std::string rest = report.substr(trace);
    std::regex line("0x[0-9a-f]{8}: [^\n]*\n");
    auto lines = std::distance(std::sregex_iterator(rest.begin(), rest.end(), line), std::sregex_iterator());
    // The frames of the grown stack are walked, at most 32 of them.
    EXPECT_EQ(lines, 32) << rest;
}

TEST(CrashHandler, RaisedSignalsEndTheProcessToo)
{
    TempDir root;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VANTOR_SIM_ROOT", root.path().c_str(), 1);
        display = const_cast<char *>("73");
        ddxInstallCrashHandler();
        raise(SIGABRT);
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The process ends with the signal that was raised, not with a fixed one.
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(readFile(root / "var/adm/X73panic").find("%trapno"), std::string::npos);
}

// Global because the preparation is a plain function without arguments; the child gets its value
// through the fork.
std::string scriptOutput;
// Serves only as a pointer that is not null. It points at a string, so reading configuration
// fields through it would give nonsense.
XcfgIniRec *const kSomeConfig = reinterpret_cast<XcfgIniRec *>(&scriptOutput);

void prepareScript()
{
    ddxInfo.config = kSomeConfig;
    // With tee as mailer and a file as address, the script's command line copies what would be
    // mailed into that file.
    ddxPanicMailer = "tee";
    ddxPanicAddress = scriptOutput.c_str();
    // Copied text that would end the here-document or run commands.
    ErrorF("END_OF_PANIC_FILE\n");
    // If the shell expanded the report, this would create a file whose absence is tested later.
    ErrorF("$(touch %s.expanded)\n", scriptOutput.c_str());
}

TEST(CrashHandler, ScriptFormFeedsTheReportToTheMailerUnexpanded)
{
    TempDir root;
    // Must be set before the fork, or the child would see an empty name.
    scriptOutput = root / "mailed";
    int status = crashChild(root, prepareScript);
    // The script ran in place of the server and ended normally.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string script = readFile(root / "var/adm/X73panic");
    // The quotes around the delimiter turn off expansion in the here-document.
    EXPECT_EQ(script.rfind("#!/bin/sh\ntee " + scriptOutput + " << 'END_OF_PANIC_FILE'\n\n*** Error Log ***", 0), 0u)
        << script;
    // The delimiter's 17 letters and the newline make 18.
    EXPECT_EQ(script.substr(script.size() - 18), "END_OF_PANIC_FILE\n");
    std::string mailed = readFile(scriptOutput);
    // The copied delimiter line has gained a leading blank, so the shell does not take it for the
    // end of the document.
    EXPECT_EQ(mailed.rfind("\n*** Error Log ***\n\ncrash test: first message\n END_OF_PANIC_FILE\n$(touch ", 0), 0u)
        << mailed;
    EXPECT_NE(mailed.find("*** Stack Trace ***"), std::string::npos);
    // The trace follows the copied delimiter, so its arrival shows that the document was not cut
    // short.
    EXPECT_NE(mailed.find("crashdrvPoke+"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat((scriptOutput + ".expanded").c_str(), &st), 0);
    ASSERT_EQ(stat((root / "var/adm/X73panic").c_str(), &st), 0);
    // The script form has to be executable, unlike the plain report with 0644.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
