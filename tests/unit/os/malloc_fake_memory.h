// A fake program break and mapping arena under the allocator core, so the
// core can be driven to its edges without touching the process's heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FakeMemoryOptions {
    // Mappings come from addresses below the break area (as for a 32-bit
    // position-independent program with an unlimited stack).
    bool mapsBelowBreak = false;
    // Offset of the initial break from the start of the break area.
    uint32_t initialBreakOffset = 0;
};

struct FakeMemory {
    char *breakStart;      // lowest address the break can reach
    char *breakLimit;      // highest address the break can reach
    char *brk;             // the current break
    char *mapStart;        // the mapping arena
    bool failBreak;        // the next break moves fail
    bool failMap;          // the next mappings fail
    int64_t allocatorBreakBytes; // net bytes the allocator moved the break by
    uint32_t mapCalls;
    uint32_t liveMappings;
    uint64_t liveMappingBytes;
    uint32_t badUnmaps;    // unmaps of something that was not mapped
    uint64_t lastMapLength;
};

extern FakeMemory fakeMemory;

// Empties the fake arena and resets the allocator to its initial state.
void FakeMemoryReset(const FakeMemoryOptions &options = {});
// Someone else moves the break.
void *FakeOtherBreak(intptr_t delta);
// True when [p, p + len) lies inside a live fake mapping.
bool FakeIsMapped(const void *p, size_t len);
