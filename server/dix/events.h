// Event selection on windows and event delivery to clients.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/window.h"

extern "C" {

struct GrabRecord;

// One client's selection on a window it does not own.
struct OtherClientsRecord {
    OtherClientsRecord *next;
    XID resource;               // a fake ID of the client, type RT_OTHERCLIENT
    uint32_t mask;
};

// Selection mask each event type needs, indexed by type without bit 0x80.
extern uint32_t filters[128];
// Highest selection bit in use.
extern uint32_t lastEventMask;
// Shared do-not-propagate masks; slot 0 means no mask.
extern uint32_t DontPropagateMasks[8];
extern int DontPropagateRefCnts[8];
// The window the last hinted MotionNotify went to, or null.
extern WindowRecord *motionHintWindow;

// Resets the per-generation state: last event mask, motion filter, slots.
void InitEventSelection(void);

void WriteEventsToClient(ClientPtr client, int count, xEvent *events);
int TryClientEvents(ClientPtr client, xEvent *events, int count, uint32_t mask, uint32_t filter,
                    GrabRecord *grab);
int DeliverEventsToWindow(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                          GrabRecord *grab, int maskIndex);
int MaybeDeliverEventsToClient(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                               ClientPtr dontClient);
int DeliverEvents(WindowRecord *win, xEvent *events, int count, WindowRecord *otherParent);
int EventSelectForWindow(WindowRecord *win, ClientPtr client, uint32_t mask);
int EventSuppressForWindow(WindowRecord *win, ClientPtr client, uint32_t mask, int *checkOptional);
void RecalculateDeliverableEvents(WindowRecord *win);
uint32_t EventMaskForClient(WindowRecord *win, ClientPtr client);
int OtherClientGone(void *value, XID id);
void SetMaskForEvent(uint32_t mask, int event);
void SetCriticalEvent(int event);
uint32_t GetNextEventMask(void);

} // extern "C"
