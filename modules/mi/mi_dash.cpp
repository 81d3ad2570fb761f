// Dash positions along a repeating dash list.
#include "vantor/mi.h"

extern "C" void miStepDash(int distance, int *pDashIndex, unsigned char *pDash, int numInDashList, int *pDashOffset)
{
    if (distance <= 0 || numInDashList <= 0)
        return;
    int index = *pDashIndex;
    if (index < 0 || index >= numInDashList)
        index = 0;
    int64_t total = 0;
    for (int i = 0; i < numInDashList; i++)
        total += pDash[i];
    if (total == 0)
        return;
    // A whole pass over the list comes back to the same position.
    int left = pDash[index] - *pDashOffset;
    if (left < 0)
        left = 0;
    int64_t rest = distance % total;
    while (rest >= left) {
        rest -= left;
        if (++index == numInDashList)
            index = 0;
        left = pDash[index];
    }
    *pDashIndex = index;
    *pDashOffset = pDash[index] - left + int(rest);
}
