// Writing replies and reply data of core request handlers: a swapped
// client's reply goes through ReplySwapVector at the request's major
// opcode, list data through the client's replySwapProc.
#pragma once

#include <X11/Xproto.h>

#include "dix/swap.h"
#include "os/osapi.h"
#include "vantor/client.h"

inline void dixWriteReply(ClientPtr client, int size, void *reply)
{
    if (client->swapped)
        ReplySwapVector[static_cast<const xReq *>(client->requestBuffer)->reqType](client, size, reply);
    else
        WriteToClient(client, size, reply);
}

inline void dixWriteReplyData(ClientPtr client, int size, void *data)
{
    if (client->swapped && client->replySwapProc)
        client->replySwapProc(client, size, data);
    else
        WriteToClient(client, size, data);
}
