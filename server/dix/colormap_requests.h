// The core colormap request handlers.
#pragma once

#include "dix/client.h"

extern "C" {

// Declares the request handlers with C linkage. They take the client whose buffer holds the
// request, send any reply themselves and return a status, which is an X error code when the
// request fails.
int ProcCreateColormap(ClientPtr client);
int ProcFreeColormap(ClientPtr client);
int ProcCopyColormapAndFree(ClientPtr client);
int ProcInstallColormap(ClientPtr client);
int ProcUninstallColormap(ClientPtr client);
int ProcListInstalledColormaps(ClientPtr client);
int ProcAllocColor(ClientPtr client);
int ProcAllocNamedColor(ClientPtr client);
int ProcAllocColorCells(ClientPtr client);
int ProcAllocColorPlanes(ClientPtr client);
int ProcFreeColors(ClientPtr client);
int ProcStoreColors(ClientPtr client);
int ProcStoreNamedColor(ClientPtr client);
int ProcQueryColors(ClientPtr client);
int ProcLookupColor(ClientPtr client);

} // extern "C"
