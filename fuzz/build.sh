#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ into OUTDIR (default: fuzz-build beside fuzz/),
# apart from the CMake build: the sources they need are compiled directly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/fuzz-build}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra -I"$root/src")
sources=("$root/fuzz/fuzz_apply_message.cpp" "$root"/src/data/*.cpp)
target="$out/fuzz_apply_message"
# Rebuild only when a source or header of src/data or fuzz/ is newer than the target.
if [ ! -x "$target" ] || [ -n "$(find "$root/src/data" "$root/fuzz" \( -name '*.[ch]pp' -o -name build.sh \) -newer "$target" -print -quit)" ]; then
  clang++ "${flags[@]}" -o "$target" "${sources[@]}" -lsimdjson -licuuc
fi
echo "$target"
