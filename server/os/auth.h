// The authorization protocols' procedures, shared by auth.cpp (the table)
// and the files of each protocol.
#pragma once

#include <X11/X.h>

#include "dix/client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fixes the signatures by which the protocol table calls each authorization protocol, and declares
// the procedures that fill it. Data comes with an explicit length and need not be terminated. The
// functions returning XID use -1 for no match, since the callers compare or pass on that value.
typedef int (*AuthAddFunc)(unsigned short dataLength, const char *data, XID id);
// Apart from the id, may set *reason to the text sent to a refused client; ClientAuthorized
// supplies a general text when it stays null.
typedef XID (*AuthCheckFunc)(unsigned short dataLength, const char *data, ClientPtr client, const char **reason);
typedef int (*AuthResetFunc)(void);
typedef XID (*AuthToIDFunc)(unsigned short dataLength, const char *data);
// Nonzero means the id belongs to this protocol and both outputs are set.
typedef int (*AuthFromIDFunc)(XID id, unsigned short *dataLength, const char **data);
typedef int (*AuthRemoveFunc)(unsigned short dataLength, const char *data);
// The new data comes back through the last two arguments.
typedef XID (*AuthGenerateFunc)(unsigned dataLength, const char *data, XID id, unsigned *dataLengthReturn,
                                char **dataReturn);

int MitCookieAdd(unsigned short dataLength, const char *data, XID id);
XID MitCookieCheck(unsigned short dataLength, const char *data, ClientPtr client, const char **reason);
int MitCookieReset(void);
XID MitCookieToId(unsigned short dataLength, const char *data);
int MitCookieFromId(XID id, unsigned short *dataLength, const char **data);
int MitCookieRemove(unsigned short dataLength, const char *data);
XID MitCookieGenerate(unsigned dataLength, const char *data, XID id, unsigned *dataLengthReturn, char **dataReturn);

int XdmCookieAdd(unsigned short dataLength, const char *data, XID id);
XID XdmCookieCheck(unsigned short dataLength, const char *data, ClientPtr client, const char **reason);
int XdmCookieReset(void);
XID XdmCookieToId(unsigned short dataLength, const char *data);
int XdmCookieFromId(XID id, unsigned short *dataLength, const char **data);
int XdmCookieRemove(unsigned short dataLength, const char *data);

// The only procedure of its protocol in the table: it stores no entries, so it needs no add or
// reset.
XID SecurityQueryCheck(unsigned short dataLength, const char *data, ClientPtr client, const char **reason);

// Fills bytes with count bytes from the kernel's cryptographic source.
void OsRandomBytes(unsigned char *bytes, unsigned int count);

#ifdef __cplusplus
}
#endif
