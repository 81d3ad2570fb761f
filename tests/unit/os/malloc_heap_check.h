// Checks the allocator's heap against its invariants: every region walks
// chunk by chunk exactly to its marker, the flags and back links agree
// with the neighbours, every free chunk sits in the list of its size and
// every listed chunk is a free chunk of a region, and the counters match
// what the fake memory handed out.
#pragma once

#include <stdint.h>

#include <string>

struct HeapCensus {
    uint32_t regions = 0;
    uint32_t usedChunks = 0;
    uint32_t freeChunks = 0;
};

// An empty string when the heap is sound, else what is wrong.
std::string HeapProblems(HeapCensus *census = nullptr);
