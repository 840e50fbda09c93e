#!/usr/bin/env bash
# The main job, on the local stand-in of the Lexora service (127.0.0.1): installs what is
# missing, builds the release preset, starts the service, signs in, saves a URL through the save
# shortcut (LexoraIntents), shows that the service queued it, and stops the service.
#
#   bash scripts/main-job.sh [URL]
set -euo pipefail
cd "$(dirname "$0")/.."

url="${1:-https://example.org/articles/on-slow-reading}"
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

say "Saving $url through the save shortcut"
"$intents" confirm
status=0
"$intents" handle --article-url "$url" || status=$?

say "What the service's queue holds"
"$app" service queue

say "Stopping the local service"
kill "$SERVICE_PID"
wait "$SERVICE_PID" 2>/dev/null || true
trap - EXIT
echo "stopped"
exit "$status"
