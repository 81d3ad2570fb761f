#!/bin/bash
# Fails unless every file named is a 32-bit ELF object for the Intel 80386.
status=0
for f in "$@"; do
    if [[ $f == *.a ]]; then
        dir=$(mktemp -d)
        (cd "$dir" && ar x "$f")
        for o in "$dir"/*.o; do
            desc=$(file -b "$o")
            [[ $desc == *"ELF 32-bit"* && $desc == *"Intel 80386"* ]] || { echo "$f($(basename "$o")): $desc"; status=1; }
        done
        rm -rf "$dir"
    else
        desc=$(file -b "$f")
        [[ $desc == *"ELF 32-bit"* && $desc == *"Intel 80386"* ]] || { echo "$f: $desc"; status=1; }
    fi
done
exit $status
