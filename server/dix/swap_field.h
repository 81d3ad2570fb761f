// Reverses the bytes of one 16-bit or 32-bit protocol field in place.
#pragma once

#include <stdint.h>

namespace vantor {

template <class T>
inline void swapField(T &field)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4, "protocol fields are 16 or 32 bits wide");
    if constexpr (sizeof(T) == 2) {
        uint16_t v;
        __builtin_memcpy(&v, &field, 2);
        v = __builtin_bswap16(v);
        __builtin_memcpy(&field, &v, 2);
    } else {
        uint32_t v;
        __builtin_memcpy(&v, &field, 4);
        v = __builtin_bswap32(v);
        __builtin_memcpy(&field, &v, 4);
    }
}

} // namespace vantor
