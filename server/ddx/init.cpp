// Device-layer start-up: the one-time set-up of the process on the first
// generation, the operating-system set-up and the input start of every
// generation.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "config/install_root.h"
#include "ddx/ddx.h"
#include "ddx/hw_services.h"
#include "ddx/pid_file.h"
#include "dix/globals.h"
#include "loader/module_list.h"
#include "os/osdep.h"
#include "platform/hw.h"
#include "platform/syspath.h"
#include "vantor/loader.h"
#include "vantor/os.h"
#include "vantor/xcfg.h"

namespace {

// Brings the server process up once and then readies input for each generation. ddxInitialize does
// the one-time work in a fixed order: installation root, server home, operating-system set-up,
// module loader, display preparation, configuration, and last the pid file that guards the display
// number. The later steps lean on the earlier ones, because the module path is built from the home
// directory settled first. The flag here turns repeated calls into no-ops, while ddxInitInput runs
// its steps on every call.
bool initialized = false;
char *homeCopy = nullptr;

// Sets only the soft limit and leaves the hard one as getrlimit reported it. A negative request
// stands for 0x7fffffff, and a request above a finite hard limit is lowered to it, since setrlimit
// refuses a soft limit above the hard one.
void setLimit(int resource, long long wanted)
{
    struct rlimit lim;
    if (getrlimit(resource, &lim) != 0)
        return;
    rlim_t soft = wanted < 0 ? rlim_t(0x7fffffff) : rlim_t(wanted);
    if (lim.rlim_max != RLIM_INFINITY && soft > lim.rlim_max)
        soft = lim.rlim_max;
    lim.rlim_cur = soft;
    setrlimit(resource, &lim);
}

// The installation root from VANTORHOME, when it may be trusted.
void takeInstallRoot()
{
    const char *value = getenv("VANTORHOME");
    if (!value)
        return;
    char message[1024] = "";
    const char *root = XcfgInstallRootFromEnvironment(value, getuid(), message, sizeof message);
    if (message[0])
        ErrorF("%s", message);
    // The home is set here only when the check hands back the very value that was passed in, by
    // pointer or by content. With a null or different root this function leaves the environment
    // table as it is.
    if (root == value || (root && strcmp(root, value) == 0)) {
        // The environment keeps a pointer: hand it a copy of its own.
        Xfree(homeCopy);
        homeCopy = static_cast<char *>(Xalloc(long(strlen(value)) + 1));
        if (homeCopy) {
            strcpy(homeCopy, value);
            XcfgSetEnvironment(XCFG_ENV_HOME, homeCopy);
        }
    }
}

void setServerHome()
{
    const char *home = XcfgQueryEnvironment(XCFG_ENV_HOME);
    size_t n = home ? strlen(home) : 0;
    // Trailing slashes go, but a lone "/" stays: "/opt/v//" becomes "/opt/v", while "/" stops at
    // length 1. With no home set, the result is an empty string, not null.
    while (n > 1 && home[n - 1] == '/')
        n--;
    char *copy = static_cast<char *>(Xalloc(long(n) + 1));
    if (!copy)
        return;
    memcpy(copy, home ? home : "", n);
    copy[n] = '\0';
    ddxServerHome = copy;
}

} // namespace

extern "C" void ddxOsInit(void)
{
    // A write of zero bytes tests whether descriptor 2 is open without printing anything. Only
    // when it fails is a log looked for: for display "0" that is /var/adm/X0msgs, then /dev/null.
    if (write(2, "", 0) < 0) {
        char name[4096], path[4096];
        FILE *f = nullptr;
        int n = snprintf(name, sizeof name, "/var/adm/X%smsgs", display);
        if (n > 0 && size_t(n) < sizeof name && platformSystemPath(name, path, sizeof path))
            f = fopen(path, "a+");
        if (!f && platformSystemPath("/dev/null", path, sizeof path))
            f = fopen(path, "w");
        if (f) {
            // If descriptor 2 was the lowest free one, fopen has already received it, and closing
            // the stream would close the error output again. Otherwise the file is duplicated onto
            // 2 and the spare stream closed.
            if (fileno(f) != 2) {
                dup2(fileno(f), 2);
                fclose(f);
            }
            // The buffer is static because stderr goes on using it after this function returns.
            static char buffer[8192];
            setvbuf(stderr, buffer, _IOLBF, sizeof buffer);
        }
    }
    setLimit(RLIMIT_RSS, -1);
    // The configured data and stack limits count in units of 1024 bytes, so 2048 becomes 2097152;
    // a negative value asks for the largest limit setLimit gives. The product is formed in long
    // long so that it can't overflow an int.
    setLimit(RLIMIT_DATA, limitDataSpace < 0 ? -1 : (long long)limitDataSpace * 1024);
    setLimit(RLIMIT_STACK, limitStackSpace < 0 ? -1 : (long long)limitStackSpace * 1024);
    if (limitNoFile >= 0)
        setLimit(RLIMIT_NOFILE, limitNoFile);
    connBufSize = 16384;
    connBufWaterMark = 32768;
    platformIopl(3);
    ddxOpenServiceDevice();
}

extern "C" void ddxInitialize(void)
{
    if (initialized)
        return;
    initialized = true;

    // The order matters: takeInstallRoot may replace the home that setServerHome copies into
    // ddxServerHome.
    takeInstallRoot();
    setServerHome();
    ddxOsInit();

    ErrorF("Vantor 6.0 (build 6000/TUNDRA) Lumenor (tm) Display Server \n");
    ErrorF("Copyright (c) Orvane, Inc. All rights reserved.\n");
    ErrorF("\n");

    ModulePattern *patterns = XdlReadModuleList();
    char modules[4096];
    snprintf(modules, sizeof modules, "%s/modules", XcfgQueryEnvironment(XCFG_ENV_HOME));
    XdlInit(reinterpret_cast<LoaderMessageProc>(ErrorF), reinterpret_cast<LoaderMessageProc>(ErrorF),
            loaderExportTable, patterns, modules);

    if (!ddxPrepareDisplay())
        FatalError("Failed to setup display.\n");
    if (!ddxConfigure(DDX_INTERFACE_VERSION))
        FatalError("Failed to configure the X-Server.\n");
    if (geteuid() != 0)
        FatalError("X-Server must be installed suid-root.\n");

    // The default action of SIGIO ends the process, so it is ignored from here on until some other
    // code installs a handler.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGIO, &ignore, nullptr);

    // The path is formed before anything that could fail, so that every
    // clean-up removes the same file (and only one this process wrote).
    ddxPidFilePath();
    if (ddxCheckPidFile()) {
        ErrorF("X-Server on display %s is already running.\n", display);
        ddxCleanup();
        exit(2);
    }
    ddxWritePidFile();

    ErrorF("Configuration file: %s\n%s(%s) using %s\n\n", "/etc/Vantor.ini", XcfgQueryEnvironment(XCFG_ENV_OS),
           XcfgQueryEnvironment(XCFG_ENV_CPU), ddxConsoleName);
}

extern "C" void ddxInitInput(int, char **)
{
    InputModuleFuncs *input = ddxInfo.inputModule;
    if (input && input->InitInput)
        input->InitInput(input);
    // The display counts as owned again, boards included, and a grab or a pending switch left over
    // from the generation before is forgotten. The remaining flag bits are kept.
    ddxInfo.flags = uint8_t((ddxInfo.flags & ~(DDX_DISPLAY_GRABBED | DDX_SWITCH_PENDING)) | DDX_OWN_DISPLAY |
                            DDX_BOARDS_OWNED | DDX_BOARDS_OWNED2);
    ddxResetSigioBlock();
}

extern "C" int ddxDPMSCapable(void)
{
    return (ddxInfo.flags2 & DDX2_DPMS_CAPABLE) ? 1 : 0;
}
