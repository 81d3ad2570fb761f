// The end of the server: the normal end after the last generation, the
// clean-up before an abnormal end, and the pid file that keeps a second
// server off the display.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "ddx/hw_services.h"
#include "ddx/pid_file.h"
#include "dix/globals.h"
#include "platform/syspath.h"
#include "vantor/os.h"
#include "vantor/screen.h"

namespace {

// The pid file's path, formed once from the display text and mapped once;
// empty when it could not be formed.
char pidPath[4096];
bool pidPathFormed = false;
// Only the process that wrote the file removes it.
bool pidWritten = false;

} // namespace

// The path is formed at the first call and kept. A failure is kept too, as an empty string, so
// later calls return it without trying again until ddxPidFileReset clears the flag.
extern "C" const char *ddxPidFilePath(void)
{
    if (!pidPathFormed) {
        pidPathFormed = true;
        char name[4094];
        int n = snprintf(name, sizeof name, "/var/run/server.%s.pid", display);
        // snprintf returns the length it wanted to write, so n >= sizeof name means the text was
        // cut short. A shortened path would name some other file, so it counts as a failure.
        if (n < 0 || size_t(n) >= sizeof name || !platformSystemPath(name, pidPath, sizeof pidPath))
            pidPath[0] = '\0';
    }
    return pidPath;
}

// Returns 1 when the pid file names another process that still exists. A file that is missing,
// unreadable or holds no usable number gives 0, so a stale file does not stop the start.
extern "C" int ddxCheckPidFile(void)
{
    const char *path = ddxPidFilePath();
    if (!*path)
        return 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    long pid = 0;
    int got = fscanf(f, "%ld", &pid);
    fclose(f);
    // kill treats zero and negative pids as process groups, so they must not get that far. Our own
    // pid can turn up in a file left by an earlier run and does not count as a second server.
    if (got != 1 || pid <= 0 || pid > 0x7fffffffL || pid == long(getpid()))
        return 0;
    // Signal 0 delivers nothing and tests for existence. A failure other than ESRCH, such as EPERM
    // for another user's process, still means that the process is there.
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH)
        return 1;
    return 0;
}

extern "C" void ddxWritePidFile(void)
{
    char var[4096], run[4096];
    if (platformSystemPath("/var", var, sizeof var))
        mkdir(var, 0755);
    // mkdir's mode is reduced by the umask, so chmod sets it in full, but just for a directory
    // created here. One that already existed keeps its mode.
    if (platformSystemPath("/var/run", run, sizeof run) && mkdir(run, 0755) == 0)
        chmod(run, 0755);
    const char *path = ddxPidFilePath();
    FILE *f = *path ? fopen(path, "w") : nullptr;
    if (!f) {
        ErrorF("Failed to open %s for writing.\n", *path ? path : "/var/run/server.pid");
        return;
    }
    fprintf(f, "%-5d\n", int(getpid()));
    if (fclose(f) == 0)
        pidWritten = true;
}

extern "C" void ddxRemovePidFile(void)
{
    if (!pidWritten)
        return;
    unlink(ddxPidFilePath());
    pidWritten = false;
}

extern "C" void ddxPidFileReset(void)
{
    pidPathFormed = false;
    pidWritten = false;
}

extern "C" void ddxTerminate(void)
{
    if (ddxInfo.flags & DDX_BOARDS_OWNED)
        ddxRestoreTextScreen();
    ddxResetVT();
    ddxRemovePidFile();
}

extern "C" void ddxCleanup(void)
{
    for (int i = screenInfo.numScreens - 1; i >= 0; i--) {
        ScreenRecord *screen = screenInfo.screens[i];
        if (!screen)
            break;
        DDXScreenPrivateRec *rec = ddxRecordOf(screen);
        if (!rec || !(rec->state & DDX_STATE_GRAPHICS))
            continue;
        // SetText and SetInstance below act on the board, so it is made the active one first.
        if (!(rec->state & DDX_STATE_ACTIVE_INSTANCE))
            ddxMakeActiveInstance(rec, screen);
        if (rec->SetText)
            rec->SetText(screen);
        if (rec->SetInstance) {
            rec->SetInstance(nullptr, 0, rec->pciInstance);
            rec->SetInstance(nullptr, -1, 0);
        }
        // With the bit cleared, a second pass through this clean-up skips the screen.
        rec->state &= ~DDX_STATE_GRAPHICS;
    }
    if (ddxInfo.vgaSaved && ddxInfo.numScreens > 0 && ddxInfo.screens[0]->RestoreVGA && screenInfo.numScreens > 0 &&
        screenInfo.screens[0])
        ddxInfo.screens[0]->RestoreVGA(screenInfo.screens[0], ddxInfo.vgaState);
    if (ddxInfo.flags & DDX_BOARDS_OWNED)
        ddxRestoreTextScreen();
    ddxResetVT();
    ddxRemovePidFile();
}

extern "C" void ddxFatalSignal(int)
{
    ddxCleanup();
    // _exit runs no atexit handlers and flushes no stdio buffers, which may be in an unknown state
    // when a fatal signal arrives.
    _exit(0);
}
