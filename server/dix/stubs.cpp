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

void dixReferenceCursor(CursorRecord *)
{
    stubReached("dixReferenceCursor");
}

// Stands for the root cursor until cursors exist; nothing reads it.
static uint32_t rootCursorPlaceholder[16];

CursorRecord *CreateRootCursor(char *, unsigned int)
{
    stubReached("CreateRootCursor");
    return reinterpret_cast<CursorRecord *>(rootCursorPlaceholder);
}

// The keyboard is the security policy's to refuse; until it exists every
// client may use it.
int SecurityCheckDeviceAccess(ClientPtr, DeviceRecord *, int)
{
    stubReached("SecurityCheckDeviceAccess");
    return TRUE;
}

void SendDeviceFocusEvents(DeviceRecord *, int, int, int, WindowRecord *)
{
    stubReached("SendDeviceFocusEvents");
}

void DeleteWindowFromAnyDeviceEvents(WindowRecord *, int)
{
    stubReached("DeleteWindowFromAnyDeviceEvents");
}

// Cursors have no hot spots until they exist; equal keeps the limits.
int dixCursorHotSpotDiffers(CursorRecord *, CursorRecord *)
{
    stubReached("dixCursorHotSpotDiffers");
    return FALSE;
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

int FreeCursor(void *, XID)
{
    stubReached("FreeCursor");
    return Success;
}

// Every property request is allowed until the SECURITY extension exists.
int SecurityCheckPropertyAccess(ClientPtr, WindowRecord *, Atom, uint32_t)
{
    stubReached("SecurityCheckPropertyAccess");
    return 0;
}

} // extern "C"
