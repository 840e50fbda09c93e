#!/usr/bin/env bash
# Builds the fuzz preset (clang-16, libFuzzer) and runs every fuzz target at once, each for
# FUZZ_SECONDS (default 25) from its checked-in corpus in fuzz/corpus/<target>/. New inputs go
# to build/fuzz/corpus/<target>/, never into the checked-in corpus; a crash leaves its input in
# build/fuzz/findings/ and fails the run.
#
#   bash scripts/fuzz.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build-env.sh

seconds="${FUZZ_SECONDS:-25}"
cmake --preset fuzz "${lexora_cmake_args[@]}"
cmake --build --preset fuzz -j "$lexora_jobs"

targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(defaults_fuzzer queue_fuzzer records_fuzzer answers_fuzzer endpoints_fuzzer)
fi

out=build/fuzz
mkdir -p "$out/findings"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  "$out/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t passed ($runs runs in ${seconds} s)"
  else
    failed=1
    echo "fuzz: $t FAILED; the last lines of $out/$t.log:"
    tail -n 40 "$out/$t.log"
  fi
done
exit "$failed"
