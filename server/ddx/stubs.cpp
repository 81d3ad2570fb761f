// Device-layer and neighbouring entry points whose real bodies come with
// later pieces of the server. Each reports itself when reached.
#include <signal.h>
#include <stdio.h>

#include "ddx/ddx.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

// The colour database.
extern "C" int OsLoadColors(void)
{
    stubReached("OsLoadColors");
    return 1;
}

// Board identification and the device list of probe mode.
extern "C" void ddxProbeDevices(void)
{
    stubReached("ddxProbeDevices");
}

// The crash handler and report.
extern "C" void ddxCrashHandler(int sig)
{
    stubReached("ddxCrashHandler");
    signal(sig, SIG_DFL);
    raise(sig);
}

// The input channels' SIGIO handler.
extern "C" void ddxChannelSigio(int)
{
    stubReached("ddxChannelSigio");
}

// The pointer sprite layer's position.
extern "C" void miPointerGetPosition(int *x, int *y)
{
    stubReached("miPointerGetPosition");
    *x = 0;
    *y = 0;
}

// XDMCP's command-line options: the index of the next argument.
extern "C" int XdmcpOptions(int, char **, int i)
{
    return i;
}

extern "C" void XdmcpUseMsg(void)
{
    stubReached("XdmcpUseMsg");
}
