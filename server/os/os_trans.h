// The xtrans transport layer as the server builds it (TCP and local
// sockets, no IPv6): prototypes with C linkage.
#pragma once

#ifndef TRANS_SERVER
#define TRANS_SERVER 1
#endif
#ifndef XSERV_t
#define XSERV_t 1
#endif

#ifdef __cplusplus
extern "C" {
#endif
#include <X11/Xtrans/Xtrans.h>
#ifdef __cplusplus
}
#endif
