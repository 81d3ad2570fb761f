// Window properties: named, typed data on a window. A window's properties
// hang in a singly linked list from its optional record's userProps,
// newest first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>

extern "C" {

struct PropertyRecord {
    PropertyRecord *next;
    Atom propertyName;
    Atom type;         // not interpreted by the server
    int16_t format;    // 8, 16 or 32 bits per unit
    uint32_t size;     // units
    void *data;        // size * format / 8 bytes, owned by the record
    int32_t owner_pid; // the LBX proxy holding the data; 0: the server
    uint32_t tag_id;   // the LBX tag of the data; 0: none
};

static_assert(offsetof(PropertyRecord, next) == 0);
static_assert(offsetof(PropertyRecord, propertyName) == 4);
static_assert(offsetof(PropertyRecord, type) == 8);
static_assert(offsetof(PropertyRecord, format) == 12);
static_assert(offsetof(PropertyRecord, size) == 16);
static_assert(offsetof(PropertyRecord, data) == 20);
static_assert(offsetof(PropertyRecord, owner_pid) == 24);
static_assert(offsetof(PropertyRecord, tag_id) == 28);
static_assert(sizeof(PropertyRecord) == 32);

} // extern "C"
