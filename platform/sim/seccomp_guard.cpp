// Pulled into every program linked with the sim platform (the link names
// platformSimGuard): installs the system-call filter before main.
#include <stdio.h>
#include <stdlib.h>

#include "platform/sim.h"

extern "C" const int platformSimGuard = 1;

__attribute__((constructor(101))) static void installGuard()
{
    if (platformSimInstallSyscallFilter() != 0) {
        fprintf(stderr, "sim: cannot install the system-call filter\n");
        abort();
    }
}
