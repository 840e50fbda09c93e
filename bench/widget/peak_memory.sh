#!/usr/bin/env bash
# Time and memory of whole `LexoraWidget timeline --png` processes, signed in against the local
# service, on devices whose store is one of bench_stores.h's (three runs each):
#   peak RSS       the maximum resident set (/usr/bin/time -v), shared libraries and fonts included
#   dirty          private dirty memory when the process ends (what a phone's widget budget
#                  counts; clean pages of libraries and fonts are not), and the highest value
#                  sampled while it ran (memory_at_exit)
# The last store is compacted by the widget when it opens it, so it is measured once.
#   bash bench/widget/peak_memory.sh [BUILD_DIR] [STORE...]   (default build/release, all stores)
set -euo pipefail
source "$(dirname "$0")/local_service.sh"
shift || true
stores=("$@")
[ ${#stores[@]} -gt 0 ] || stores=(plain-10000 plain-100000 one-article-100000 body-27MB 1000000-deleted mostly-free-350MB)

mib() { echo "scale=1; $1 / 1024" | bc; }

printf '%-20s %3s %10s %14s %14s %8s\n' store run "peak RSS" "dirty at exit" "dirty sampled" wall
for store in "${stores[@]}"; do
  export LEXORA_HOME="$work/device-$store"
  "$build/bench/widget/widget_bench" --make-device "$LEXORA_HOME" "$store" > /dev/null
  "$build/tools/lexora-app/lexora-app" defaults api-root test > /dev/null
  "$build/tools/lexora-app/lexora-app" account sign-in --email bench@example.org > /dev/null
  runs=3
  [ "$store" = mostly-free-350MB ] && runs=1
  for run in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time" "$build/bench/widget/memory_at_exit" \
      "$build/widget/LexoraWidget" timeline --family systemLarge --png "$work/w.png" > "$work/out" 2> "$work/err"
    grep -q "^entry: .* content_id=[0-9]" "$work/out" || { echo "no highlight:"; cat "$work/out" "$work/err"; exit 1; }
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
    dirty=$(sed -n 's/^memory: .*private_dirty_at_exit_kib=\([0-9]*\).*/\1/p' "$work/err")
    sampled=$(sed -n 's/^memory: .*private_dirty_peak_kib=\([0-9]*\).*/\1/p' "$work/err")
    printf '%-20s %3d %6s MiB %10s MiB %10s MiB %8s\n' "$store" "$run" "$(mib "$kib")" "$(mib "$dirty")" \
      "$(mib "$sampled")" "$wall"
    if grep -q "compacted the store" "$work/err"; then
      grep -o "compacted the store from .*" "$work/err" | sed 's/^/                         /'
    fi
  done
done
