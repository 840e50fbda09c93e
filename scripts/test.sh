#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test through CTest; builds the concurrency tests under ThreadSanitizer and runs
# them; builds the fuzz targets (clang-16, libFuzzer) and runs each for a short while from its
# corpus (FUZZ_SECONDS, default 25).
#
# The ThreadSanitizer and fuzz trees are built while the debug tests run (the tests mostly wait
# on processes and sockets), at a lower priority. A stage run beside another logs to
# build/logs/<stage>.log; a stage that fails fails the run, and its log's last lines are printed.
# Uses ccache when it is on PATH (CCACHE_DISABLE=1 turns it off).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-env.sh

bash scripts/install-deps.sh

logs=build/logs
mkdir -p "$logs"
: >"$logs/times"
failed=()

# stage NAME COMMAND...: runs COMMAND, its output to the terminal and to build/logs/NAME.log;
# records its wall and CPU seconds.
stage() {
  local name=$1
  shift
  echo "== $name"
  if run_timed "$name" "$@" 2>&1 | tee "$logs/$name.log"; then
    return 0
  fi
  failed+=("$name")
  echo "== $name FAILED (log: $logs/$name.log)"
  return 1
}

# run_timed NAME COMMAND...: adds "NAME wall user sys" (seconds) to build/logs/times.
run_timed() {
  local name=$1 status=0
  local TIMEFORMAT="$name %R %U %S"
  shift
  { time "$@" 2>&3 3>&-; } 3>&2 2>>"$logs/times" || status=$?
  return "$status"
}

summary() {
  echo "== stages (wall, user and system CPU seconds; load: $(cut -d' ' -f1-3 /proc/loadavg))"
  awk '{printf "  %-14s %7.0f s wall %7.0f s CPU\n", $1, $2, $3 + $4}' "$logs/times"
}

for preset in debug tsan fuzz; do
  cmake --preset "$preset" "${lexora_cmake_args[@]}" >"$logs/configure-$preset.log" 2>&1 || {
    echo "== configuring $preset FAILED:"
    tail -n 40 "$logs/configure-$preset.log"
    exit 1
  }
done

if ! stage build-debug cmake --build --preset debug -j "$lexora_jobs"; then
  summary
  exit 1
fi

# The other two trees build beside the debug tests.
build_others() {
  run_timed build-tsan nice -n 10 cmake --build --preset tsan -j "$lexora_jobs" --target concurrency_tests \
    >"$logs/build-tsan.log" 2>&1 || return 1
  run_timed build-fuzz nice -n 10 cmake --build --preset fuzz -j "$lexora_jobs" >"$logs/build-fuzz.log" 2>&1 || return 2
}
build_others &
others=$!

stage test-debug ctest --preset debug -j "$lexora_jobs" || true

others_status=0
wait "$others" || others_status=$?
if ((others_status != 0)); then
  which=tsan
  if ((others_status == 2)); then which=fuzz; fi
  failed+=("build-$which")
  echo "== build-$which FAILED; the last lines of $logs/build-$which.log:"
  tail -n 60 "$logs/build-$which.log"
else
  echo "== build-tsan and build-fuzz passed (logs: $logs/build-tsan.log, $logs/build-fuzz.log)"
fi

if ((others_status == 0 || others_status == 2)); then
  # ThreadSanitizer needs a smaller address-space randomisation on some kernels.
  stage test-tsan setarch "$(uname -m)" -R ctest --preset tsan -j "$lexora_jobs" || true
fi
if ((others_status == 0)); then
  stage fuzz bash scripts/fuzz.sh || true
fi

summary
if ((${#failed[@]} > 0)); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "every stage passed"
