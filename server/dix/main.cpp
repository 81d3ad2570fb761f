// The server's entry point: a one-time preparation, then server generations.
// Each generation sets every layer up, builds the screens, runs the
// dispatcher until a reset or termination is due and closes everything
// down again. Every step of a generation is a function of its own below,
// in the order the generation runs them.
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include "ddx/ddx.h"
#include "dix/clients.h"
#include "dix/connblock.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "dix/events.h"
#include "dix/font.h"
#include "dix/globals.h"
#include "dix/stubs.h"
#include "dix/window.h"
#include "os/osapi.h"
#include "vantor/atom.h"
#include "vantor/extension.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace {

// Until the device layer installs its own pair, the two words differ, so
// input is processed before every request.
volatile int alwaysCheckForInput[2] = {0, 1};

void setClientLimit()
{
    struct rlimit files;
    // Each connection takes a file descriptor, so a soft limit below MAXCLIENTS lowers
    // clientLimit: a limit of 64 gives 64 if MAXCLIENTS is larger. An unlimited or unreadable
    // limit gives MAXCLIENTS.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < static_cast<rlim_t>(MAXCLIENTS))
        clientLimit = static_cast<int>(files.rlim_cur);
    else
        clientLimit = MAXCLIENTS;
}

void resetScreenSaverSettings()
{
    // Runs at the start of each generation, so settings changed by clients do not outlive a reset.
    ScreenSaverTime = defaultScreenSaverTime;
    ScreenSaverInterval = defaultScreenSaverInterval;
    ScreenSaverBlanking = defaultScreenSaverBlanking;
    ScreenSaverAllowExposures = defaultScreenSaverAllowExposures;
}

// First generation: the listeners, the request vectors, the client table
// and the server's own client. Later generations reset the listeners.
void createClientTable()
{
    if (serverGeneration != 1) {
        ResetWellKnownSockets();
        return;
    }
    CreateWellKnownSockets();
    InitProcVectors();
    // Slot 0 is left out because initServerClient fills it in every generation.
    for (int i = 1; i < MAXCLIENTS; i++)
        clients[i] = nullptr;
    // Allocated once and kept for the life of the process; later generations return above and use
    // the same record.
    serverClient = static_cast<ClientPtr>(Xalloc(sizeof(ClientRecord)));
    if (!serverClient)
        FatalError("couldn't create server client");
    InitClient(serverClient, 0, nullptr);
}

void initServerClient()
{
    // Needed in every generation, since closeDownGeneration frees all resources, the server
    // client's among them. The client count restarts at 1, for slot 0 alone.
    clients[0] = serverClient;
    currentMaxClients = 1;
    if (!InitClientResources(serverClient))
        FatalError("couldn't init server resources");
}

void resetScreenTables()
{
    screenInfo.arraySize = MAXSCREENS;
    screenInfo.numScreens = 0;
    // Zeroed, so a screen without a root window yet has a null entry. closeDownGeneration frees
    // the table, and the next generation allocates a new one.
    WindowTable = static_cast<WindowRecord **>(Xcalloc(MAXSCREENS * sizeof(WindowRecord *)));
    if (!WindowTable)
        FatalError("couldn't create root window table");
    // Bitmaps are always padded to 32 bits.
    PixmapWidthPaddingInfo[1] = {31, 5, 2};
}

void resetPerGenerationState()
{
    // These resets must come before initOutput and InitExtensions; run later, they would wipe
    // whatever the screens and extensions had registered by then.
    InitAtoms();
    InitEvents();
    ResetGlyphCachingMode();
    ResetClientPrivates();
    ResetScreenPrivates();
    ResetWindowPrivates();
    ResetGCPrivates();
    ResetPixmapPrivates();
    ResetColormapPrivates();
    ResetFontPrivateIndex();
    InitCallbackManager();
}

void initOutput(int argc, char **argv)
{
    ddxInitOutput(&screenInfo, argc, argv);
    // resetScreenTables set the count to 0, so a value below 1 means that the device layer added
    // no screen.
    if (screenInfo.numScreens < 1)
        FatalError("no screens found");
}

void createScreenResources()
{
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        if (!CreateScratchPixmapsForScreen(i))
            FatalError("failed to create scratch pixmaps");
        // The hook is optional: a null one is skipped, while one that returns FALSE ends the
        // server.
        if (pScreen->CreateScreenResources && !pScreen->CreateScreenResources(pScreen))
            FatalError("failed to create screen resources");
        if (!CreateGCperDepth(i))
            FatalError("failed to create scratch GCs");
        if (!CreateDefaultStipple(i))
            FatalError("failed to create default stipple");
        if (!CreateRootWindow(pScreen))
            FatalError("failed to create root window");
    }
}

void initInput(int argc, char **argv)
{
    ddxInitInput(argc, argv);
    if (InitAndStartDevices() != Success)
        FatalError("failed to initialize core devices");
}

void initFonts()
{
    InitFonts();
    // A bad font path is only logged, since the default font may still open. Without that font or
    // the root cursor the server cannot go on, so those two failures are fatal.
    if (SetDefaultFontPath(defaultFontPath) != Success)
        ErrorF("failed to set default font path '%s'", defaultFontPath);
    if (!SetDefaultFont(defaultTextFont))
        FatalError("could not open default font '%s'", defaultTextFont);
    rootCursor = CreateRootCursor(defaultCursorFont, 0);
    if (!rootCursor)
        FatalError("could not open default cursor font '%s'", defaultCursorFont);
}

void initDisplayPower()
{
    DPMSCapableFlag = ddxDPMSCapable();
    // Only turns the setting off. On capable hardware DPMSEnabled keeps the value it had.
    if (!DPMSCapableFlag)
        DPMSEnabled = FALSE;
}

void mapRootWindows()
{
    // Needs the root windows made by createScreenResources, and initFonts must have set rootCursor
    // by now. The pointer starts on screen 0.
    for (int i = 0; i < screenInfo.numScreens; i++)
        InitRootWindow(WindowTable[i]);
    DefineInitialRootWindow(WindowTable[0]);
}

void closeDownGeneration()
{
    CloseDownExtensions();
    // Resources go before the screens, because freeing windows and pixmaps still calls the
    // screen's own functions.
    FreeAllResources();
    CloseDownDevices();
    // Screens close from last to first and numScreens shrinks with them. With two screens it drops
    // to 1, then to 0, so the valid entries stay packed from index 0.
    for (int i = screenInfo.numScreens - 1; i >= 0; i--) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        FreeScratchPixmapsForScreen(i);
        FreeGCperDepth(i);
        FreeDefaultStipple(i);
        if (pScreen->CloseScreen)
            (void)pScreen->CloseScreen(i, pScreen);
        FreeScreen(pScreen);
        screenInfo.screens[i] = nullptr;
        screenInfo.numScreens = i;
    }
    Xfree(WindowTable);
    WindowTable = nullptr;
    FreeFonts();
    FreeServerClientPrivates();
}

} // namespace

int main(int argc, char **argv)
{
    static bool entered = false;
    // The static flag outlives the call, so entering main a second time in the same process ends
    // in a fatal error.
    if (entered)
        FatalError("server restarted. Jumped through uninitialized pointer?\n");
    entered = true;

    setClientLimit();
    argcGlobal = argc;
    argvGlobal = argv;
    display = const_cast<char *>("0");
    ProcessCommandLine(argc, argv);

    for (;;) {
        resetScreenSaverSettings();
        // Is 1 in the first pass; createClientTable tests for that value to tell the first
        // generation from a reset.
        serverGeneration++;
        InitBlockAndWakeupHandlers();
        ddxInitialize();
        createClientTable();
        initServerClient();
        // Set again in each generation, because the device layer of the previous one may have left
        // its own pair in place.
        SetInputCheck(&alwaysCheckForInput[0], &alwaysCheckForInput[1]);
        resetScreenTables();
        resetPerGenerationState();
        initOutput(argc, argv);
        InitExtensions(argc, argv);
        // Comes after InitExtensions, so that private data the extensions register for clients is
        // counted in the allocation.
        if (!InitClientPrivates(serverClient))
            FatalError("failed to allocate serverClient devprivates");
        createScreenResources();
        initInput(argc, argv);
        initFonts();
        initDisplayPower();
        mapRootWindows();
        // Built last, once the screens and root windows it describes to connecting clients exist.
        if (!CreateConnectionBlock())
            FatalError("could not create connection block info");

        Dispatch();

        // The screens must be switched back on while they still exist, so this comes before the
        // close-down.
        if (screenIsSaved == SCREEN_SAVER_ON)
            SaveScreens(SCREEN_SAVER_OFF, ScreenSaverReset);
        closeDownGeneration();
        // Termination leaves the loop here. A reset frees the connection block and starts the next
        // generation, which builds a new one.
        if (dispatchException & DE_TERMINATE)
            break;
        Xfree(ConnectionInfo);
        ConnectionInfo = nullptr;
    }
    ddxTerminate();
    return 0;
}
