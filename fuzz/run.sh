#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60), starting from its seed corpus.
# New inputs go to a working corpus inside the build folder; the seeds in fuzz/corpus stay as
# they are. Exits non-zero when a target finds a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/fuzz-build}
"$root/fuzz/build.sh" "$out" >/dev/null
cd "$out"

mkdir -p corpus/apply_message corpus/input_decoder
./fuzz_apply_message -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$root/fuzz/apply_message.dict" -print_final_stats=1 \
  corpus/apply_message "$root/fuzz/corpus/apply_message"
./fuzz_input_decoder -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
  corpus/input_decoder "$root/fuzz/corpus/input_decoder"
