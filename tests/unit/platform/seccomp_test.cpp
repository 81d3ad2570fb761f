// The system-call filter refuses iopl, ioperm, vm86old and vm86 with
// EPERM. This kernel answers ENOSYS for them without the filter, so the
// filtered process is told apart from a control process by the answer
// and by its "Seccomp:" line.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/sim.h"

namespace {

struct Answers {
    int errnos[4]; // iopl, ioperm, vm86old, vm86
    int seccompMode;
};

int seccompMode()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int mode = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Seccomp: %d", &mode) == 1)
            break;
    fclose(f);
    return mode;
}

int answerOf(long nr, long a, long b, long c)
{
    errno = 0;
    long r = syscall(nr, a, b, c);
    return r == 0 ? 0 : errno;
}

// Runs the four calls in a child (with arguments that change nothing where
// a call exists: level 0, no ports, the vm86 install check) and returns
// what it saw.
Answers probe(bool filtered)
{
    int fds[2];
    Answers a = {};
    if (pipe(fds) != 0)
        return a;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Answers mine = {};
        if (filtered && platformSimInstallSyscallFilter() != 0)
            _exit(2);
        mine.errnos[0] = answerOf(110, 0, 0, 0);   // iopl(0)
        mine.errnos[1] = answerOf(101, 0, 0, 0);   // ioperm(0, 0, 0)
        mine.errnos[2] = answerOf(113, 0, 0, 0);   // vm86old(null)
        mine.errnos[3] = answerOf(166, 0, 0, 0);   // vm86(VM86_PLUS_INSTALL_CHECK)
        mine.seccompMode = seccompMode();
        ssize_t n = write(fds[1], &mine, sizeof mine);
        _exit(n == sizeof mine ? 0 : 3);
    }
    close(fds[1]);
    ssize_t n = read(fds[0], &a, sizeof a);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(n, ssize_t(sizeof a));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return a;
}

TEST(SyscallFilter, RefusesPortAndVm86CallsWithEperm)
{
    Answers filtered = probe(true);
    for (int e : filtered.errnos)
        EXPECT_EQ(e, EPERM);
    EXPECT_EQ(filtered.seccompMode, 2);
}

TEST(SyscallFilter, ControlProcessWithoutFilterGetsTheKernelsAnswer)
{
    Answers control = probe(false);
    EXPECT_EQ(control.seccompMode, 0);
    // This kernel lacks the calls; a kernel that has them succeeds with
    // these arguments. Either way the answer is not the filter's.
    for (int e : control.errnos)
        EXPECT_NE(e, EPERM);
    EXPECT_TRUE(control.errnos[0] == ENOSYS || control.errnos[0] == 0) << control.errnos[0];
}

} // namespace
