// The server side of the input module: binding qds.lim and forwarding the
// X Input device hooks to it by name.
#include <stdio.h>

#include "ddx/ddx.h"
#include "vantor/loader.h"
#include "vantor/os.h"

namespace {

// The X Input error code for an unknown device.
constexpr int kBadDevice = 0;

// Each X Input hook below is looked up by name at the moment it is called: "OpenInputDevice"
// becomes the symbol "qdsOpenInputDevice", searched with a null handle and so not tied to one
// module. A missing symbol is logged and gives null, which every caller tests before calling
// through it.
void *hook(const char *name)
{
    char symbol[64];
    snprintf(symbol, sizeof symbol, "qds%s", name);
    void *p = XdlSymbol(nullptr, symbol);
    if (!p)
        ErrorF("Failed to load symbol \"%s\"\n", symbol);
    return p;
}

} // namespace

// Stores the module's function table in ddxInfo.inputModule, which ddxInitInput later calls
// through. A missing qdsSetup is fatal, unlike a missing hook.
extern "C" void ddxBindInputModule(XcfgIniRec *config, int probeMode)
{
    auto setup = reinterpret_cast<QdsSetupProc>(XdlSymbol(nullptr, "qdsSetup"));
    if (!setup)
        FatalError("Failed to load \"qds.lim\" 2\n");
    ddxInfo.inputModule = setup(config, probeMode);
}

extern "C" void AddOtherInputDevices(void)
{
    if (auto p = reinterpret_cast<void (*)(void)>(hook("AddOtherInputDevices")))
        p();
}

// Without the hook, *status is left as the caller set it.
extern "C" void OpenInputDevice(void *device, void *client, int *status)
{
    if (auto p = reinterpret_cast<void (*)(void *, void *, int *)>(hook("OpenInputDevice")))
        p(device, client, status);
}

extern "C" void CloseInputDevice(void *device, void *client)
{
    if (auto p = reinterpret_cast<void (*)(void *, void *)>(hook("CloseInputDevice")))
        p(device, client);
}

// The hooks that return a status answer kBadDevice when the module lacks the symbol, and otherwise
// pass on the module's own result unchanged.
extern "C" int SetDeviceMode(void *client, void *device, int mode)
{
    auto p = reinterpret_cast<int (*)(void *, void *, int)>(hook("SetDeviceMode"));
    return p ? p(client, device, mode) : kBadDevice;
}

// The cast must agree with the function the module exports, since a lookup by name checks no
// types; the same holds for the other hooks.
extern "C" int ChangeKeyboardDevice(void *oldDevice, void *newDevice)
{
    auto p = reinterpret_cast<int (*)(void *, void *)>(hook("ChangeKeyboardDevice"));
    return p ? p(oldDevice, newDevice) : kBadDevice;
}

extern "C" int ChangePointerDevice(void *oldDevice, void *newDevice, unsigned char x, unsigned char y)
{
    auto p = reinterpret_cast<int (*)(void *, void *, unsigned char, unsigned char)>(hook("ChangePointerDevice"));
    return p ? p(oldDevice, newDevice, x, y) : kBadDevice;
}

extern "C" int SetDeviceValuators(void *client, void *device, int *valuators, int first, int count)
{
    auto p = reinterpret_cast<int (*)(void *, void *, int *, int, int)>(hook("SetDeviceValuators"));
    return p ? p(client, device, valuators, first, count) : kBadDevice;
}

extern "C" int ChangeDeviceControl(void *client, void *device, void *control)
{
    auto p = reinterpret_cast<int (*)(void *, void *, void *)>(hook("ChangeDeviceControl"));
    return p ? p(client, device, control) : kBadDevice;
}

// Accepts every key for every device without asking the module.
extern "C" int LegalModifier(unsigned int, void *)
{
    return 1;
}
