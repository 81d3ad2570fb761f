// Device-layer and neighbouring entry points whose real bodies come with
// later pieces of the server. Each reports itself when reached.
#include <signal.h>
#include <stdio.h>

#include "ddx/ddx.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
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
