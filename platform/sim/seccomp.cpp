// The system-call filter of every sim process: the calls that would reach
// real I/O ports or virtual-8086 mode are refused with EPERM, so nothing
// in a test can touch the hardware even by mistake.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/sim.h"

namespace {

// i386 numbers: iopl 110, ioperm 101, vm86old 113, vm86 166; and the
// x86-64 iopl 172 and ioperm 173 for a process that reaches that table.
constexpr unsigned kI386Refused[] = {110, 101, 113, 166};
constexpr unsigned kX8664Refused[] = {172, 173};

} // namespace

extern "C" int platformSimInstallSyscallFilter(void)
{
    constexpr unsigned kErrno = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Refused[0], 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Refused[1], 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Refused[2], 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Refused[3], 7, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kX8664Refused[0], 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kX8664Refused[1], 2, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, kErrno),
    };
    sock_fprog prog = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                       const_cast<sock_filter *>(program)};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0 ? 0 : -1;
}
