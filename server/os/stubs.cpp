// Bodies for the XDMCP client and the LBX proxy I/O until they are built.
// XDMCP is not in use, so its hooks do nothing; each one reports itself the
// first time it is reached.
#include <stdio.h>

#include "os/os_stubs.h"

namespace {

void stubReached(const char *name, bool &reported)
{
    if (reported)
        return;
    reported = true;
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

} // namespace

#define VANTOR_STUB_REACHED(name)                                                                                      \
    do {                                                                                                               \
        static bool reported = false;                                                                                  \
        stubReached(name, reported);                                                                                   \
    } while (0)

extern "C" {

void XdmcpStart(void)
{
    VANTOR_STUB_REACHED("XdmcpStart");
}

void XdmcpRestartGeneration(void)
{
    VANTOR_STUB_REACHED("XdmcpRestartGeneration");
}

void XdmcpClientOpened(int)
{
    VANTOR_STUB_REACHED("XdmcpClientOpened");
}

void XdmcpClientClosed(int)
{
    VANTOR_STUB_REACHED("XdmcpClientClosed");
}

void XdmcpAddConnection(int, const void *, int)
{
    VANTOR_STUB_REACHED("XdmcpAddConnection");
}

void XdmcpAddBroadcastAddress(const struct sockaddr *)
{
    VANTOR_STUB_REACHED("XdmcpAddBroadcastAddress");
}

void XdmcpAddAuthorizationName(const char *, int)
{
    VANTOR_STUB_REACHED("XdmcpAddAuthorizationName");
}

void XdmcpAddAuthentication(const char *, int, const char *, int, XdmcpAuthValidatorProc, XdmcpAuthGeneratorProc,
                            XdmcpAuthAddProc)
{
    VANTOR_STUB_REACHED("XdmcpAddAuthentication");
}

int LbxFlushProxyOutput(ClientPtr, struct _OsConnection *, const char *, int extraCount)
{
    VANTOR_STUB_REACHED("LbxFlushProxyOutput");
    return extraCount;
}

void LbxHandInputToProxy(ClientPtr, struct _LbxProxy *)
{
    VANTOR_STUB_REACHED("LbxHandInputToProxy");
}

int LbxAppendInput(ClientPtr, const char *, int)
{
    VANTOR_STUB_REACHED("LbxAppendInput");
    return 0;
}

} // extern "C"

#undef VANTOR_STUB_REACHED
