// What the protocol core calls of the protocol extensions, none of which is
// built yet: their initialisations, the SECURITY checks, the input
// extension's device events and the LBX map tags. Each procedure reports
// itself when reached.
#include <stdio.h>
#include <string.h>

#include "dix/clients.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "dix/mapping.h"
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

int CheckDeviceMotionHint(xEvent *, uint32_t)
{
    stubReached("CheckDeviceMotionHint");
    return 0;
}

void UpdateDeviceHintAndGrab(WindowRecord *, int, xEvent *, GrabRecord *, ClientPtr, uint32_t)
{
    stubReached("UpdateDeviceHintAndGrab");
}

void LbxInvalidateKeyboardMapTag(void)
{
    stubReached("LbxInvalidateKeyboardMapTag");
}

void LbxInvalidateModifierMapTag(void)
{
    stubReached("LbxInvalidateModifierMapTag");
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

// Every property request is allowed until the SECURITY extension exists.
int SecurityCheckPropertyAccess(ClientPtr, WindowRecord *, Atom, uint32_t)
{
    stubReached("SecurityCheckPropertyAccess");
    return 0;
}

// Until the SECURITY extension exists an untrusted client sees nothing of
// a window's image: the whole strip is blanked.
void SecurityCensorImage(ClientPtr, RegionRecord *, long bytesPerLine, DrawableHeader *, int, int, int,
                         int height, int, char *image)
{
    stubReached("SecurityCensorImage");
    memset(image, 0, static_cast<size_t>(bytesPerLine) * static_cast<size_t>(height));
}

} // extern "C"
