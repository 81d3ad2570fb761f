#!/bin/bash
# Checks that a program linked with the server's allocator exports the
# allocator's names dynamically, and that the allocator has no static
# constructors.
program=$1
library=$2
status=0
exported=$(nm -D --defined-only "$program" | awk '{print $3}')
for name in malloc free realloc calloc memalign valloc pvalloc cfree mallinfo mallopt \
    __libc_malloc __libc_free __libc_realloc __libc_calloc __libc_memalign __libc_valloc \
    __libc_pvalloc __libc_mallinfo __libc_mallopt __libc_malloc_initialized \
    posix_memalign aligned_alloc malloc_usable_size reallocarray; do
    if ! grep -qx "$name" <<<"$exported"; then
        echo "not exported: $name"
        status=1
    fi
done
if objdump -h "$library" | grep -qE '\.(init_array|ctors)'; then
    echo "the allocator has static constructors"
    status=1
fi
exit $status
