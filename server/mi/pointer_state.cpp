// The pointer sprite layer's state and what reads it without the rest of
// the layer: the position and the motion history.
#include "vantor/mipointer.h"

extern "C" {

int miPointerScreenIndex = -1;
PointerState miPointer;

void miPointerGetPosition(int *x, int *y)
{
    *x = miPointer.x;
    *y = miPointer.y;
}

int miPointerGetMotionBufferSize(void)
{
    return MOTION_HISTORY_SIZE;
}

int miPointerGetMotionEvents(DeviceRecord *device, void *buffer, uint32_t start, uint32_t stop, ScreenRecord *)
{
    // The caller's buffer holds the device's motion buffer size of entries;
    // never write more, whatever that size says.
    uint32_t room = MOTION_HISTORY_SIZE;
    if (device && device->valuator && device->valuator->numMotionEvents < room)
        room = device->valuator->numMotionEvents;
    auto *out = static_cast<xTimecoord *>(buffer);
    uint32_t count = 0;
    for (int i = miPointer.historyStart; i != miPointer.historyEnd && count < room;
         i = (i + 1) % MOTION_HISTORY_SIZE) {
        const MotionHistoryEntry &entry = miPointer.history[i];
        if (entry.time >= stop)
            break;
        if (entry.time >= start) {
            out[count].time = entry.time;
            out[count].x = entry.x;
            out[count].y = entry.y;
            count++;
        }
    }
    return static_cast<int>(count);
}

} // extern "C"
