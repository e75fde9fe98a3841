#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ into OUTDIR (default: fuzz-build beside fuzz/),
# apart from the CMake build: the sources they need are compiled directly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/fuzz-build}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra)

# build NAME SOURCE_DIR LIBS...: a target fuzzes one library (src/SOURCE_DIR) and sees its public
# and its own headers. Rebuilds when a source or header of SOURCE_DIR or fuzz/ is newer.
build() {
  local name=$1 dir=$2
  shift 2
  local target="$out/$name"
  if [ ! -x "$target" ] || [ -n "$(find "$root/src/$dir" "$root/src/text" "$root/fuzz" \( -name '*.[ch]pp' -o -name build.sh \) -newer "$target" -print -quit)" ]; then
    clang++ "${flags[@]}" -I"$root/src/text/include" -I"$root/src/$dir/include" -I"$root/src/$dir" \
      -o "$target" "$root/fuzz/$name.cpp" "$root/src/$dir"/*.cpp "$@"
  fi
  echo "$target"
}

build fuzz_apply_message data -lsimdjson -licuuc
build fuzz_input_decoder tui "$root/src/text/utf8.cpp" -licuuc
