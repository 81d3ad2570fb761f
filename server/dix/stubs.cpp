// Protocol-core procedures whose layers are not built yet: selections,
// grabs and fonts at client close-down, the delete procedures of the
// predefined resource types, save-set handling, colormap privates, input
// processing and devices, the GC record size and scratch GCs, the screen
// saver, the selection table, fonts, the root window and cursor, and the
// built-in extensions. Each procedure reports itself when reached.
#include <stdio.h>

#include "dix/clients.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "dix/stubs.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/window.h"
#include "vantor/os.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

extern "C" {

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

void SaveScreens(int, int)
{
    stubReached("SaveScreens");
}


// A bare root window until the window tree exists: the record, its
// optional record and its resource, enough for the set-up reply and event
// selection on the root.
int DeleteWindow(void *value, XID)
{
    stubReached("DeleteWindow");
    auto *win = static_cast<WindowRecord *>(value);
    if (!win->parent && WindowTable && WindowTable[win->drawable.pScreen->index] == win)
        WindowTable[win->drawable.pScreen->index] = nullptr;
    Xfree(win->optional);
    Xfree(win);
    return Success;
}

int CreateRootWindow(ScreenRecord *pScreen)
{
    stubReached("CreateRootWindow");
    auto *win = static_cast<WindowRecord *>(Xcalloc(pScreen->totalWindowSize));
    auto *optional = static_cast<WindowOptionalRecord *>(Xcalloc(sizeof(WindowOptionalRecord)));
    if (!win || !optional) {
        Xfree(win);
        Xfree(optional);
        return FALSE;
    }
    win->drawable.type = DRAWABLE_WINDOW;
    win->drawable.drawableClass = InputOutput;
    win->drawable.depth = pScreen->rootDepth;
    win->drawable.id = FakeClientID(0);
    win->drawable.width = static_cast<uint16_t>(pScreen->width);
    win->drawable.height = static_cast<uint16_t>(pScreen->height);
    win->drawable.pScreen = pScreen;
    win->drawable.serialNumber = NextSerialNumber();
    optional->visual = pScreen->rootVisual;
    optional->colormap = pScreen->defaultColormap;
    optional->backingBitPlanes = ~0u;
    win->optional = optional;
    win->mapped = TRUE;
    win->realized = TRUE;
    win->viewable = TRUE;
    win->devPrivates = dixLayoutPrivates(win, sizeof(WindowRecord), pScreen->windowPrivateCount,
                                         pScreen->windowPrivateSizes);
    WindowTable[pScreen->index] = win;
    if (!AddResource(win->drawable.id, RT_WINDOW, win))
        return FALSE;
    return TRUE;
}

void InitRootWindow(WindowRecord *)
{
    stubReached("InitRootWindow");
}

void DefineInitialRootWindow(WindowRecord *)
{
    stubReached("DefineInitialRootWindow");
}

void DeleteWindowFromAnyEvents(WindowRecord *, int)
{
    stubReached("DeleteWindowFromAnyEvents");
}

int CreateGCperDepth(int)
{
    stubReached("CreateGCperDepth");
    return TRUE;
}

void FreeGCperDepth(int)
{
    stubReached("FreeGCperDepth");
}

int CreateDefaultStipple(int)
{
    stubReached("CreateDefaultStipple");
    return TRUE;
}

void FreeDefaultStipple(int)
{
    stubReached("FreeDefaultStipple");
}

void ResetGlyphCachingMode(void)
{
    stubReached("ResetGlyphCachingMode");
}

void ResetFontPrivateIndex(void)
{
    stubReached("ResetFontPrivateIndex");
}

void InitFonts(void)
{
    stubReached("InitFonts");
}

int SetDefaultFontPath(char *)
{
    stubReached("SetDefaultFontPath");
    return Success;
}

int SetDefaultFont(char *)
{
    stubReached("SetDefaultFont");
    return TRUE;
}

void FreeFonts(void)
{
    stubReached("FreeFonts");
}

// Stands for the root cursor until cursors exist; nothing reads it.
static uint32_t rootCursorPlaceholder[16];

CursorRecord *CreateRootCursor(char *, unsigned int)
{
    stubReached("CreateRootCursor");
    return reinterpret_cast<CursorRecord *>(rootCursorPlaceholder);
}

int InitAndStartDevices(void)
{
    stubReached("InitAndStartDevices");
    return Success;
}

void CloseDownDevices(void)
{
    stubReached("CloseDownDevices");
}

int NumMotionEvents(void)
{
    stubReached("NumMotionEvents");
    return 0;
}

void QueryMinMaxKeyCodes(int *minCode, int *maxCode)
{
    stubReached("QueryMinMaxKeyCodes");
    *minCode = 8;
    *maxCode = 255;
}

WindowRecord *GetSpriteWindow(void)
{
    stubReached("GetSpriteWindow");
    return WindowTable ? WindowTable[0] : nullptr;
}

WindowRecord *GetCurrentRootWindow(void)
{
    stubReached("GetCurrentRootWindow");
    return WindowTable ? WindowTable[0] : nullptr;
}

void GetSpritePosition(int *x, int *y)
{
    stubReached("GetSpritePosition");
    *x = 0;
    *y = 0;
}

WindowRecord *dixKeyboardFocusWindow(void)
{
    stubReached("dixKeyboardFocusWindow");
    return PointerRootWin;
}

int CheckDeviceMotionHint(xEvent *, uint32_t)
{
    stubReached("CheckDeviceMotionHint");
    return 0;
}

void UpdateDeviceHintAndGrab(WindowRecord *, int, xEvent *, GrabRecord *, ClientPtr, uint32_t)
{
    stubReached("UpdateDeviceHintAndGrab");
}

int DeviceMotionNotify = 0;
int DeviceButtonPress = 0;

void ShmExtensionInit(void) { stubReached("ShmExtensionInit"); }
void BigReqExtensionInit(void) { stubReached("BigReqExtensionInit"); }
void XkbExtensionInit(void) { stubReached("XkbExtensionInit"); }
void LbxExtensionInit(void) { stubReached("LbxExtensionInit"); }
void SecurityExtensionInit(void) { stubReached("SecurityExtensionInit"); }
void IExtensionInit(void) { stubReached("IExtensionInit"); }
void DPMSExtensionInit(void) { stubReached("DPMSExtensionInit"); }
void SundryExtensionInit(void) { stubReached("SundryExtensionInit"); }
void SmtExtensionInit(void) { stubReached("SmtExtensionInit"); }

void SecurityDeclareExtension(int, int)
{
    stubReached("SecurityDeclareExtension");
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

int dixPointerGrabInfo(ClientPtr *, uint32_t *, int *)
{
    stubReached("dixPointerGrabInfo");
    return FALSE;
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
