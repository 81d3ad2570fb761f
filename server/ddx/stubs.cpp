// Device-layer and neighbouring entry points whose real bodies come with
// later pieces of the server. Each reports itself when reached.
#include <signal.h>
#include <stdio.h>

#include "ddx/ddx.h"

[[maybe_unused]] static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}
