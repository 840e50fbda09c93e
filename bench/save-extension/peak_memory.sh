#!/usr/bin/env bash
# Peak memory of a whole LexoraShare process that saves a URL against the local service, from
# start to "completed" (3 s after the answer). Run after building the release preset:
#   bash bench/save-extension/peak_memory.sh [build/release]
set -euo pipefail
build=${1:-build/release}
home=$(mktemp -d)
out=$(mktemp)
trap 'kill "$service" 2>/dev/null || true; rm -rf "$home" "$out"' EXIT
"$build/tools/lexora-service/lexora-service" --port 0 --quiet >"$out" &
service=$!
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1://p' "$out")
export LEXORA_HOME=$home LEXORA_TEST_API_ROOT=http://127.0.0.1:$port
"$build/tools/lexora-app/lexora-app" defaults api-root test >/dev/null
"$build/tools/lexora-app/lexora-app" account sign-in --email bench@example.org >/dev/null
/usr/bin/time -v "$build/save-extension/LexoraShare" --url https://example.org/bench </dev/null 2>"$out.time" | tail -1
grep -E "Maximum resident set size|Elapsed" "$out.time"
rm -f "$out.time"
