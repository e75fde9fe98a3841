#!/usr/bin/env bash
# Builds the fuzz targets in DIR (default build-fuzz) with clang, through CMake (TICKDECK_FUZZ,
# the target fuzz_targets only), then runs each from its seed corpus in fuzz/corpus/<name>: the
# feed's messages and the terminal's input for SECONDS each (default 60), the smaller parsers
# (the QUIC reply line and message streams, the URLs) for half as long. New inputs go to a working
# corpus in DIR; the seeds stay as they are. Prints a line a target (runs, runs a second,
# coverage); exits non-zero when a target finds a failure, after the others have run, with the
# input kept in DIR.
# Usage: fuzz/run.sh [SECONDS [DIR [CMAKE_ARGS...]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=${2:-build-fuzz}
shift $(($# < 2 ? $# : 2))
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac

BUILD_TARGETS=fuzz_targets BUILD_SIM=no "$root/scripts/build" "$dir" -DTICKDECK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DTICKDECK_BUILD_TESTS=OFF "$@"

failed=()
# fuzz NAME SECONDS FLAGS...: runs fuzz_NAME; its whole output goes to DIR/fuzz/NAME.log.
fuzz() {
  local name=$1 time=$2
  shift 2
  local work="$dir/fuzz/corpus/$name" log="$dir/fuzz/$name.log"
  mkdir -p "$work" "$dir/fuzz/failures"
  echo "fuzz: $name for $time s"
  if "$dir/fuzz/fuzz_$name" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$dir/fuzz/failures/$name-" "$@" "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    local runs per_second coverage
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' "$log" | tail -n 1)
    echo "fuzz: $name: $runs runs, $per_second a second; $coverage"
  else
    echo "fuzz: $name FAILED (the input is in $dir/fuzz/failures/, the log in $log):"
    tail -n 40 "$log"
    failed+=("$name")
  fi
}

half=$(((seconds + 1) / 2))
fuzz apply_message "$seconds" -max_len=65536 -rss_limit_mb=2048 -dict="$root/fuzz/apply_message.dict"
fuzz input_decoder "$seconds" -max_len=4096
fuzz quic_reply "$half" -max_len=8192
fuzz quic_message "$half" -max_len=140000
fuzz ws_url "$half" -max_len=1024 -dict="$root/fuzz/url.dict"
fuzz quic_url "$half" -max_len=1024 -dict="$root/fuzz/url.dict"
fuzz request_url "$half" -max_len=1024 -dict="$root/fuzz/url.dict"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}"
  exit 1
fi
