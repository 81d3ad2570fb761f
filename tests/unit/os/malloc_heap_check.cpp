/*
 * Walks the allocator's heap twice and returns a description of the first inconsistency. The first
 * pass follows the markers from allocState.top through their previous links, steps through the
 * chunks of each region and collects the free ones in a set. The second pass goes through the bin
 * lists and holds each entry against that set. Last come the totals, compared with the counters of
 * the fake memory, so the result is meaningful only when the allocator runs on that fake and was
 * reset with it.
 */
#include "malloc_heap_check.h"

#include <stdio.h>

#include <set>

#include "malloc_fake_memory.h"
#include "os/malloc_core.h"

namespace {

std::string describe(const char *what, const void *where)
{
    char text[160];
    snprintf(text, sizeof text, "%s at %p", what, where);
    return text;
}

} // namespace

// The census is written only after all checks have passed. A failure, or an allocator that is not
// yet initialised, leaves the caller's values as they were.
std::string HeapProblems(HeapCensus *census)
{
    HeapCensus count;
    if (!allocState.initialised)
        return {};
    std::set<const AllocChunk *> freeChunks;
    uint64_t regionBytes = 0;
    char *below = nullptr; // regions of one heap never overlap
    std::set<const AllocMarker *> markers;
    for (AllocMarker *m = allocState.top; m; m = m->previous) {
        // A marker seen before means the chain is circular, and without this test the loop would
        // not end.
        if (!markers.insert(m).second)
            return describe("marker chain loops", m);
        auto *end = reinterpret_cast<char *>(m) + kMarkerSize;
        if (end > fakeMemory.brk || reinterpret_cast<char *>(m) < fakeMemory.breakStart)
            return describe("marker outside the break area", m);
        if (!(m->size & kChunkInUse) || (m->size & kChunkMapped))
            return describe("marker flags wrong", m);
        AllocChunk *first = AllocRegionFirst(m);
        if (reinterpret_cast<uintptr_t>(first) % 16 != 0)
            return describe("region start not aligned", first);
        if (reinterpret_cast<char *>(first) - m->pad < fakeMemory.breakStart)
            return describe("region pad reaches below the break area", first);
        // The chain runs from the highest region down, so each marker must end at or below the
        // start, pad included, of the region visited before it.
        if (below && end > below)
            return describe("regions overlap or are out of order", m);
        below = reinterpret_cast<char *>(first) - m->pad;
        regionBytes += (m->size & ~kChunkFlags) + m->pad;
        count.regions++;

        // Nothing precedes the first chunk, so it must carry PREV_IN_USE as if a used chunk did.
        bool prevUsed = true;
        AllocChunk *prev = nullptr;
        AllocChunk *c = first;
        auto *stop = reinterpret_cast<AllocChunk *>(m);
        while (c < stop) {
            uint32_t size = AllocChunkSize(c);
            // Tested before the size is used to step on, because a wrong size would send the walk
            // to an address that is not a chunk.
            if (size < kMinChunk || size % 8 != 0)
                return describe("bad chunk size", c);
            if (c->size & kChunkMapped)
                return describe("mapped flag inside a region", c);
            if (reinterpret_cast<char *>(c) + size > reinterpret_cast<char *>(stop))
                return describe("chunk runs past its marker", c);
            if (((c->size & kChunkPrevInUse) != 0) != prevUsed)
                return describe("PREV_IN_USE disagrees with the previous chunk", c);
            // The back link is checked only after a free chunk; behind a used one its value is not
            // looked at.
            if (!prevUsed && c->back != prev)
                return describe("back link wrong", c);
            bool used = (c->size & kChunkInUse) != 0;
            if (used) {
                count.usedChunks++;
            } else {
                count.freeChunks++;
                freeChunks.insert(c);
            }
            prevUsed = used;
            prev = c;
            c = AllocNextChunk(c);
        }
        if (c != stop)
            return describe("chunks do not end at the marker", m);
        // The marker closes the region like one more chunk, so its flag and back link must
        // describe the last real chunk.
        if (((m->size & kChunkPrevInUse) != 0) != prevUsed)
            return describe("marker PREV_IN_USE wrong", m);
        if (!prevUsed && m->back != prev)
            return describe("marker back link wrong", m);
    }

    uint32_t listed = 0;
    for (uint32_t k = 0; k < kBinCount; k++) {
        AllocChunk *head = &allocState.bins[k];
        // A bin head is a chunk with no size of its own, just the flag, and must stay exactly so.
        if (head->size != kChunkPrevInUse)
            return describe("bin head size word changed", head);
        for (AllocChunk *c = head->fd; c != head; c = c->fd) {
            if (c->fd->bk != c || c->bk->fd != c)
                return describe("list links broken", c);
            // Membership comes before the bin test, so the size read there belongs to a chunk the
            // first pass has already validated.
            if (!freeChunks.count(c))
                return describe("listed chunk is not a free chunk of a region", c);
            if (AllocBinOf(AllocChunkSize(c)) != k)
                return describe("chunk in the wrong bin", c);
            // Bounds the walk even when the links agree with each other: with 3 free chunks, a
            // fourth entry ends it.
            if (++listed > count.freeChunks)
                return describe("a list holds a chunk twice or loops", c);
        }
    }
    if (listed != count.freeChunks)
        return "free chunks missing from the lists";
    if (allocState.arena != fakeMemory.allocatorBreakBytes)
        return "arena differs from the bytes obtained";
    // Less is accepted, since this is an upper bound and not an exact match.
    if (regionBytes > allocState.arena)
        return "regions hold more than the arena";
    if (allocState.mappedBlocks != fakeMemory.liveMappings || allocState.mappedBytes != fakeMemory.liveMappingBytes)
        return "mapped block counters differ from the live mappings";
    if (fakeMemory.badUnmaps)
        return "something that was not mapped was unmapped";
    if (census)
        *census = count;
    return {};
}
