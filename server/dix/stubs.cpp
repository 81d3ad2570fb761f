// Protocol-core names whose layers are not built yet: selections, grabs
// and fonts at client close-down, the connection block and the root
// windows' input masks, the delete procedures of the predefined resource
// types, the client lookup caches, save-set handling, colormap privates,
// input processing, the GC record size, the screen saver and the selection
// table. Each procedure reports itself when reached; the data hold their
// start values.
#include <stdio.h>

#include "dix/clients.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "dix/stubs.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

extern "C" {

ClientPtr clients[MAXCLIENTS];
ClientPtr serverClient = nullptr;
int currentMaxClients = 1;

uint32_t ScreenSaverTime = 0;
uint32_t ScreenSaverInterval = 0;
TimeStamp lastDeviceEventTime = {0, 0};
volatile int *checkForInput[2] = {nullptr, nullptr};
char *ConnectionInfo = nullptr;
xConnSetupPrefix connSetupPrefix = {};
int connBlockScreenStart = 0;
int nextFreeClientID = 1;
int nClients = 0;

void DeleteClientFromAnySelections(ClientPtr)
{
    stubReached("DeleteClientFromAnySelections");
}

void ReleaseActiveGrabs(ClientPtr)
{
    stubReached("ReleaseActiveGrabs");
}

void DeleteClientFontStuff(ClientPtr)
{
    stubReached("DeleteClientFontStuff");
}

void UpdateRootInputMasks(char *)
{
    stubReached("UpdateRootInputMasks");
}

void SaveScreens(int, int)
{
    stubReached("SaveScreens");
}


int DeleteWindow(void *, XID)
{
    stubReached("DeleteWindow");
    return Success;
}

int FreeGC(void *, XID)
{
    stubReached("FreeGC");
    return Success;
}

int CloseFont(void *, XID)
{
    stubReached("CloseFont");
    return Success;
}

int FreeCursor(void *, XID)
{
    stubReached("FreeCursor");
    return Success;
}

int FreeColormap(void *, XID)
{
    stubReached("FreeColormap");
    return Success;
}

int FreeClientPixels(void *, XID)
{
    stubReached("FreeClientPixels");
    return Success;
}

int DeletePassiveGrab(void *, XID)
{
    stubReached("DeletePassiveGrab");
    return Success;
}

void FlushClientCaches(XID)
{
    stubReached("FlushClientCaches");
}

void HandleSaveSet(ClientPtr)
{
    stubReached("HandleSaveSet");
}

int dixGrowColormapPrivates(ColormapRecord *, int)
{
    stubReached("dixGrowColormapPrivates");
    return FALSE;
}

void ProcessInputEvents(void)
{
    stubReached("ProcessInputEvents");
}

void InitSelections(void)
{
    stubReached("InitSelections");
}

uint32_t dixBareGCSize(void)
{
    stubReached("dixBareGCSize");
    return 0;
}

XID dixGrabResource(const GrabRecord *)
{
    stubReached("dixGrabResource");
    return 0;
}

void ActivateAutomaticPointerGrab(ClientPtr, WindowRecord *, uint32_t, int)
{
    stubReached("ActivateAutomaticPointerGrab");
}

int dixPointerGrabbed(void)
{
    stubReached("dixPointerGrabbed");
    return FALSE;
}

int MakeWindowOptional(WindowRecord *)
{
    stubReached("MakeWindowOptional");
    return FALSE;
}

void CheckWindowOptionalNeed(WindowRecord *)
{
    stubReached("CheckWindowOptionalNeed");
}

} // extern "C"
