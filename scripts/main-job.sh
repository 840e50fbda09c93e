#!/usr/bin/env bash
# The main job, on the local stand-in of the Lexora service (127.0.0.1): installs what is
# missing, builds the release preset, starts the service, signs in, shares a URL through the
# share sheet (LexoraShare, driven by commands on its standard input: two tags, a note, archive),
# saves a second URL through the save shortcut (LexoraIntents), shows what the service now holds
# for both, writes the demo highlights into the store as the containing app would and asks the
# widget (LexoraWidget) for a timeline drawn to a picture, and stops the service.
#
#   bash scripts/main-job.sh [URL [SECOND_URL]]
set -euo pipefail
cd "$(dirname "$0")/.."

url="${1:-https://example.org/articles/on-slow-reading}"
second_url="${2:-https://example.org/articles/the-long-walk}"
say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing"
bash scripts/install-deps.sh

say "Building the release preset"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release
service="$bin/tools/lexora-service/lexora-service"
app="$bin/tools/lexora-app/lexora-app"
intents="$bin/intents-extension/LexoraIntents"
share="$bin/save-extension/LexoraShare"
widget="$bin/widget/LexoraWidget"

# A fresh simulated device for this run, unless one is given.
export LEXORA_HOME="${LEXORA_HOME:-$bin/main-job-device}"
rm -rf "$bin/main-job-device"
mkdir -p "$LEXORA_HOME"
echo "device: $LEXORA_HOME"

say "Starting the local service"
log="$bin/main-job-service.log"
coproc SERVICE { exec "$service" 2>"$log"; }
trap 'kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true' EXIT
if ! read -r -t 10 line <&"${SERVICE[0]}"; then
  echo "the service did not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "$line"

say "Signing in (the containing app's part)"
"$app" defaults api-root test
"$app" account sign-in --email reader@example.org

say "Sharing $url through the share sheet: two tags, a note, archive"
status=0
"$share" --url "$url" <<'EOF' || status=$?
# let the save answer first, so that each edit goes out as it is made
wait 1
tap addTagsButton
type slow
key return
type essays,
tap doneTapped
tap takeNoteButton
type Worth a second read on paper.
bar send
tap archiveButton
EOF

say "Saving $second_url through the save shortcut"
"$intents" confirm
"$intents" handle --article-url "$second_url" || status=$?

say "What the service holds (state 1 saved, 2 archived; tags; note)"
"$app" service queue

say "The widget: the demo highlights in the store (the containing app's part), then a timeline"
"$app" store create
"$app" store demo
picture="$PWD/$bin/main-job-widget.png"
widget_status=0
"$widget" timeline --family systemLarge --png "$picture" || widget_status=$?
if [ "$widget_status" -eq 0 ]; then echo "picture: $picture"; else status=$widget_status; fi

say "Stopping the local service"
kill "$SERVICE_PID"
wait "$SERVICE_PID" 2>/dev/null || true
trap - EXIT
echo "stopped"
exit "$status"
