// Test harness for the device layer: the real start-up, output and input
// initialisation, virtual terminal and termination, driven by a minimal
// generation loop with stand-ins for the protocol core's screen
// registration. The console and service-device calls are logged (through
// the linker's --wrap) so that the tests can see their order.
//
// Usage: vantor_ddx_harness [server options...]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "platform/console.h"
#include "vantor/os.h"
#include "vantor/screen.h"

extern "C" {

// The linker's --wrap option sends calls of a symbol to its __wrap_ version and keeps the original
// under __real_. The signatures here must match the originals, because nothing but the symbol name
// ties the two together.
int __real_platformVtReleaseDisplay(int fd, int how);
int __real_platformVtActivate(int fd, int vt);
int __real_platformKdSetMode(int fd, int mode);
int __real_platformXsvcIoctl(int handle, unsigned long request, void *arg);

int __real_ddxRestoreTextScreen(void);

int __wrap_ddxRestoreTextScreen(void)
{
    // Logged before forwarding, so the line shows when the call was made even if the real function
    // fails.
    ErrorF("vga: text screen restored\n");
    return __real_ddxRestoreTextScreen();
}

int __wrap_platformVtReleaseDisplay(int fd, int how)
{
    ErrorF("console: VT_RELDISP %d\n", how);
    return __real_platformVtReleaseDisplay(fd, how);
}

int __wrap_platformVtActivate(int fd, int vt)
{
    ErrorF("console: VT_ACTIVATE %d\n", vt);
    return __real_platformVtActivate(fd, vt);
}

int __wrap_platformKdSetMode(int fd, int mode)
{
    ErrorF("console: KDSETMODE %d\n", mode);
    return __real_platformKdSetMode(fd, mode);
}

int __wrap_platformXsvcIoctl(int handle, unsigned long request, void *arg)
{
    // Only these two requests leave a line in the log; every request is forwarded unchanged and
    // its result returned.
    if (request == 0x4701 || request == 0x4702)
        ErrorF("service: notice 0x%lx\n", request);
    return __real_platformXsvcIoctl(handle, request, arg);
}

// Stand-in for the protocol core's screen registration.
int AddScreen(int (*init)(int, ScreenRecord *, int, char **), int argc, char **argv)
{
    int index = screenInfo.numScreens;
    if (index >= MAXSCREENS)
        return -1;
    auto *screen = static_cast<ScreenRecord *>(Xcalloc(sizeof(ScreenRecord)));
    // The array reaches 16 slots past ddxScreenIndex, so that index itself is in range whatever
    // its value.
    auto *privates = static_cast<DevUnion *>(Xcalloc(long(sizeof(DevUnion)) * (ddxScreenIndex + 16)));
    if (!screen || !privates)
        return -1;
    screen->index = index;
    screen->devPrivates = privates;
    // The screen is registered before init runs, so init can already find it through screenInfo.
    // If init returns 0, both the slot and the count are put back before the memory is freed.
    screenInfo.screens[index] = screen;
    screenInfo.numScreens = index + 1;
    if (!init(index, screen, argc, argv)) {
        screenInfo.screens[index] = nullptr;
        screenInfo.numScreens = index;
        Xfree(privates);
        Xfree(screen);
        return -1;
    }
    ErrorF("harness: screen %d is %dx%d\n", index, screen->width, screen->height);
    return index;
}

} // extern "C"

int main(int argc, char **argv)
{
    argcGlobal = argc;
    argvGlobal = argv;
    ProcessCommandLine(argc, argv);
    struct sigaction old;
    // With a null new action, sigaction only reads the current one. By X server convention, a
    // parent that starts the server with SIGUSR1 ignored wants that signal back once the server is
    // ready.
    sigaction(SIGUSR1, nullptr, &old);
    bool tellParent = old.sa_handler == SIG_IGN;
    for (;;) {
        // Each pass of this loop is one server generation, with output and input set up anew.
        ddxInitialize();
        screenInfo.numScreens = 0;
        ddxInitOutput(&screenInfo, argc, argv);
        if (screenInfo.numScreens < ddxInfo.numScreens)
            FatalError("harness: a screen could not be added\n");
        ddxInitInput(argc, argv);
        ErrorF("harness: ready, vt %d\n", ddxVTNumber + 1);
        if (tellParent) {
            // The parent is signalled after the first generation's start-up only; later
            // generations stay silent.
            tellParent = false;
            kill(getppid(), SIGUSR1);
        }
        while (!dispatchException) {
            usleep(10000);
            ddxProcessInputEvents();
        }
        if (dispatchException & DE_TERMINATE)
            break;
        // An exception without DE_TERMINATE starts another generation. It has to be cleared, or
        // the next inner loop would end at once.
        dispatchException = 0;
    }
    ddxTerminate();
    ErrorF("harness: ended\n");
    return 0;
}
