#!/usr/bin/env bash
# Memory and time of whole `LexoraWidget timeline --family systemLarge --png` processes whose
# store holds one highlight: a short one, 1 MB without blanks, and 30 MB without blanks whose
# article's title is 30 MB too (the widget reads 64 KiB of each: target the 1 MB one's peak). Peak resident memory and wall
# time from /usr/bin/time -v; private dirty memory (what the phone's widget budget counts: shared
# libraries and fonts are clean pages) as the largest value sampled from /proc/PID/smaps_rollup
# while the process runs. Then the drawing alone, in process (long_text_bench --draw-once).
#   bash bench/widget/long_text_memory.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
source "$(dirname "$0")/local_service.sh"
app="$build/tools/lexora-app/lexora-app"

for bytes in 100 1000000 30000000; do
  export LEXORA_HOME="$work/device-$bytes"
  "$app" defaults api-root test > /dev/null
  "$app" account sign-in --email bench@example.org > /dev/null
  "$app" store create > /dev/null
  text=$(head -c "$bytes" /dev/zero | tr '\0' x)
  title="A long highlight"
  [ "$bytes" -ge 30000000 ] && title=$text
  printf '{"Content": [{"id": 1, "title": "%s", "my_annotations": [{"id": 101, "content_id": 1, "created_date": "2024-02-10T08:30:00Z", "text": "%s"}]}]}' \
    "$title" "$text" > "$work/highlight.json"
  "$app" store fill "$work/highlight.json" > /dev/null
  for run in 1 2 3; do
    /usr/bin/time -v "$build/widget/LexoraWidget" timeline --family systemLarge --png "$work/w.png" \
      > "$work/out" 2> "$work/time" &
    pid=$!
    widget_pid=$(pgrep -P "$pid" LexoraWidget || true)
    dirty=0
    while kill -0 "$pid" 2>/dev/null; do
      [ -z "$widget_pid" ] && widget_pid=$(pgrep -P "$pid" LexoraWidget || true)
      if [ -n "$widget_pid" ]; then
        now=$(awk '/^Private_Dirty:/ {print $2}' "/proc/$widget_pid/smaps_rollup" 2>/dev/null || true)
        [ -n "$now" ] && [ "$now" -gt "$dirty" ] && dirty=$now
      fi
    done
    wait "$pid"
    grep -q "^entry: .* content_id=1 " "$work/out" || { echo "no highlight:"; cat "$work/out" "$work/time"; exit 1; }
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
    printf '%8d bytes  run %d  peak resident %6d KiB (%5.1f MiB)  private dirty %6d KiB (%5.1f MiB)  wall %s\n' \
      "$bytes" "$run" "$kib" "$(echo "$kib / 1024" | bc -l)" "$dirty" "$(echo "$dirty / 1024" | bc -l)" "$wall"
  done
done

"$build/bench/widget/long_text_bench" --draw-once 1000000
