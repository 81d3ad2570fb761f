// The answers the server gives for the protocol extensions until each of
// them is built: no security policy, no LBX proxies, no shared-memory
// transport, no keyboard-extension options. An extension that lands takes
// its entries out of this file.
#include "os/ext_hooks.h"

#include <stdarg.h>

#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/xdefs.h"

extern "C" {

LbxClientRecord *LbxClientTable[MAXCLIENTS];

uint8_t DPMSControlOn = 0;
uint32_t DPMSStandbyTimeout = 1200000;
uint32_t DPMSSuspendTimeout = 1800000;
uint32_t DPMSOffTimeout = 2400000;
uint16_t DPMSPowerLevel = 0;

void SecurityAudit(const char *format, ...)
{
    if (auditLevel < 4)
        return;
    FormatAuditPrefix(format);
    va_list args;
    va_start(args, format);
    VErrorF(format, args);
    va_end(args);
}

char **SecurityGetSitePolicies(int *count)
{
    static char *none[1] = {nullptr};
    *count = 0;
    return none;
}

// Without the security extension there are no authorization records, so a
// client matches only while it is trusted.
int SecurityTrustMatches(ClientPtr client, XID)
{
    return client->trustLevel == 0;
}

int SecurityProcessArgument(int, char **, int i)
{
    return i;
}

int XkbProcessArguments(int, char **, int)
{
    return 0;
}

void XkbUseMsg(void) {}

void LbxRequeueRequest(LbxClientRecord *) {}

int LbxEventBase = 0;

void LbxDeltaEncodeOutput(ClientPtr, unsigned char *, int *, unsigned char *, int *) {}

void LbxCloseProxyClient(ClientPtr) {}

// No proxy ever holds a colormap.
int LbxCheckColormapRequest(ClientPtr, ColormapRecord *, void *)
{
    return FALSE;
}

int LbxIsColormapGrabbed(ColormapRecord *)
{
    return FALSE;
}

void LbxClearColormapGrabFlag(ColormapRecord *) {}

void LbxStartFreedPixels(void) {}

void LbxSortPixels(uint32_t *pixels, int count)
{
    for (int i = 1; i < count; ++i) {
        uint32_t p = pixels[i];
        int j = i;
        for (; j > 0 && pixels[j - 1] > p; --j)
            pixels[j] = pixels[j - 1];
        pixels[j] = p;
    }
}

void LbxAddFreedPixel(ColormapRecord *, uint32_t) {}

void LbxFlushFreedPixels(ColormapRecord *) {}

void SmtBatchDone(ClientPtr, uint32_t) {}

void SmtFreeClientSegment(ClientPtr client)
{
    if (OsCommPtr oc = ClientConnection(client))
        oc->smtSegment = nullptr;
}

void ShmRegisterFuncs(struct _Screen *, void *) {}

} // extern "C"
