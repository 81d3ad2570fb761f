// Board identification of probe mode and the device list Xdevices.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DDX_BUS_ISA = 0, DDX_BUS_MCA = 2, DDX_BUS_PCI = 3 };
// Room the caller of ddxIdentifyBoard gives the identifier.
enum { DDX_IDENTIFIER_SIZE = 2048 };

// What the last identification found; cleared at its start.
typedef struct DDXDetectionRec {
    const char *identifier;   // null until a probe succeeds
    uint32_t bus;             // DDX_BUS_*
    uint32_t location;        // the PCI handle, or the adapter slot
    uint16_t adapterId;       // POS-style adapter identity
    uint16_t crtcBase;        // 0x3D0 or 0x3B0; 0 when no CRTC answers
    uint16_t extendedBase;    // extended I/O base
    uint32_t romAddress;      // ROM address; for a VLB board the second memory window
    uint32_t memoryAddress;   // memory window
} DDXDetectionRec;
extern DDXDetectionRec ddxDetection;

// Writes the console board's identifier into buffer (DDX_IDENTIFIER_SIZE
// bytes); "PNP0900" when nothing is recognised.
void ddxIdentifyBoard(char *buffer);
// Identifies the board; the first Xdevices line whose first word begins the
// identifier names the first screen's driver module.
void ddxReadDevices(void);

#ifdef __cplusplus
}
#endif
