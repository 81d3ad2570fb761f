// Scripted ISA chip ports of the machine file ("isa-port"): byte registers
// whose writable bits take what is written; the others read fixed.
#include "sim_internal.h"

namespace sim {

bool isaPortIo(uint16_t port, int size, uint32_t *value, bool write)
{
    if (size != 1)
        return false;
    for (IsaPort &p : machine().isaPorts) {
        if (p.port != port)
            continue;
        if (write)
            p.value = uint8_t((p.value & ~p.writable) | (*value & p.writable));
        else
            *value = p.value;
        return true;
    }
    return false;
}

} // namespace sim
