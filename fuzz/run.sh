#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for SECONDS over its
# seed inputs (fuzz/corpus/<target>) and kept crash inputs
# (fuzz/regressions/<target>). New inputs found go to BUILD_DIR/fuzz-work,
# crash inputs to BUILD_DIR/fuzz-crashes/<target>/; a crash ends the script
# with a failure.
# Usage: fuzz/run.sh [BUILD_DIR] [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
seconds="${2:-5}"
shift $(( $# < 2 ? $# : 2 ))
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=(search_reply udp_reply tcp_reply bulk_reply report modeltable firmware_image)
fi

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_FUZZ=ON -DSORVEL_BUILD_TESTS=OFF \
  -DSORVEL_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  crashes="$build/fuzz-crashes/$t"
  mkdir -p "$work" "$crashes"
  inputs=("fuzz/corpus/$t")
  if [ -d "fuzz/regressions/$t" ]; then inputs+=("fuzz/regressions/$t"); fi
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "${inputs[@]}" \
      > "$build/fuzz-$t.log" 2>&1; then
    tail -n 60 "$build/fuzz-$t.log"
    echo "fuzz_$t failed; the input is in $crashes/. Keep it as a regression case in" \
         "fuzz/regressions/$t/ once the fault is fixed." >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$build/fuzz-$t.log" || true
done
