#!/usr/bin/env bash
# Peak memory (maximum resident set) of whole `LexoraWidget timeline --png` processes on devices
# whose store holds 10,000 and 100,000 highlights, signed in against the local service.
#   bash bench/widget/peak_memory.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
source "$(dirname "$0")/local_service.sh"

for highlights in 10000 100000; do
  export LEXORA_HOME="$work/device-$highlights"
  "$build/bench/widget/widget_bench" --make-device "$LEXORA_HOME" "$highlights" > /dev/null
  "$build/tools/lexora-app/lexora-app" defaults api-root test > /dev/null
  "$build/tools/lexora-app/lexora-app" account sign-in --email bench@example.org > /dev/null
  for run in 1 2 3; do
    /usr/bin/time -v "$build/widget/LexoraWidget" timeline --family systemLarge --png "$work/w.png" \
      > "$work/out" 2> "$work/time"
    grep -q "^entry: .* content_id=[0-9]" "$work/out" || { echo "no highlight:"; cat "$work/out" "$work/time"; exit 1; }
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
    printf '%7d highlights  run %d  peak %6d KiB (%5.1f MiB)  wall %s\n' "$highlights" "$run" "$kib" \
      "$(echo "$kib / 1024" | bc -l)" "$wall"
  done
done
