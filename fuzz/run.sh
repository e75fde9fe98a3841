#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60), starting from the seed corpus.
# New inputs go to a working corpus inside the build folder; the seeds in fuzz/corpus stay as
# they are. Exits non-zero when a target finds a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/fuzz-build}
"$root/fuzz/build.sh" "$out" >/dev/null
work="$out/corpus/apply_message"
mkdir -p "$work"
cd "$out"
./fuzz_apply_message -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$root/fuzz/apply_message.dict" -print_final_stats=1 \
  "$work" "$root/fuzz/corpus/apply_message"
