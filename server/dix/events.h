// Event selection on windows and event delivery to clients.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/window.h"

extern "C" {

struct GrabRecord;
struct DeviceRecord;

// The input extension's devices are indexed by ID below this.
enum { EMASKSIZE = 9 };

// One client's selections of extension device events on a window.
struct InputClientsRecord {
    InputClientsRecord *next;
    XID resource;               // the client's resource for the selection
    uint32_t mask[EMASKSIZE];   // per device ID
};

// The input extension's per-window masks (the optional record's
// inputMasks): deliverable summary, union of selections and
// do-not-propagate mask per device ID, and the selecting clients.
struct OtherInputMasks {
    uint32_t deliverableEvents[EMASKSIZE];
    uint32_t inputEvents[EMASKSIZE];
    uint32_t dontPropagateMask[EMASKSIZE];
    InputClientsRecord *inputClients;
};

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
// The window the last hinted MotionNotify went to, or null: a field of the
// core pointer's valuator class (a spare word while there is none).
WindowRecord **dixMotionHintSlot(void);
#define motionHintWindow (*dixMotionHintSlot())

// Resets the per-generation state: last event mask, motion filter, slots.
void InitEventSelection(void);
// The generation's reset of event, grab and focus state.
void InitEvents(void);

void WriteEventsToClient(ClientPtr client, int count, xEvent *events);
int TryClientEvents(ClientPtr client, xEvent *events, int count, uint32_t mask, uint32_t filter,
                    GrabRecord *grab);
int DeliverEventsToWindow(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                          GrabRecord *grab, int maskIndex);
int MaybeDeliverEventsToClient(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                               ClientPtr dontClient);
int DeliverEvents(WindowRecord *win, xEvent *events, int count, WindowRecord *otherParent);
// Device events up the tree from win until delivered, refused by the grab,
// stopped by a do-not-propagate mask or at stopAt; the deliveries or 0.
// deviceId selects the extension's per-device masks for its event types.
int DeliverDeviceEvents(WindowRecord *win, xEvent *event, GrabRecord *grab, WindowRecord *stopAt, int deviceId,
                        int count);
// Clears the pointer's motion-hint window when this client's grab or
// selection asked for motion hints.
void MaybeStopHint(DeviceRecord *dev, ClientPtr client);
int ProcSendEvent(ClientPtr client);
int EventSelectForWindow(WindowRecord *win, ClientPtr client, uint32_t mask);
int EventSuppressForWindow(WindowRecord *win, ClientPtr client, uint32_t mask, int *checkOptional);
void RecalculateDeliverableEvents(WindowRecord *win);
uint32_t EventMaskForClient(WindowRecord *win, ClientPtr client);
int OtherClientGone(void *value, XID id);
void SetMaskForEvent(uint32_t mask, int event);
void SetCriticalEvent(int event);
uint32_t GetNextEventMask(void);

} // extern "C"
