// Device-layer entry points whose real bodies come with the device layer's
// start-up and termination. Each reports itself when reached.
#include <stdio.h>

#include "ddx/ddx.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

extern "C" void ddxCleanup(void)
{
    stubReached("ddxCleanup");
}

// Display power of every screen; returns the level.
extern "C" int DPMSSet(int level)
{
    stubReached("DPMSSet");
    return level;
}
