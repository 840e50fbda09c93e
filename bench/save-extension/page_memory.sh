#!/usr/bin/env bash
# Peak memory of a whole LexoraShare process that shares a large browser page (`--page URL --html
# FILE`), against the local service and with the service away (the save and the reader view then
# wait in the offline queue), next to the target of twice the page plus 40 MiB. Also the size of
# what the queue keeps on disk for the page, and the peak of a PDF of PDF_MIB uploaded
# (`--pdf PATH`; the local service takes requests of at most 128 MiB) against the same target.
# Run after building the release preset:
#   bash bench/save-extension/page_memory.sh [BUILD_DIR] [PAGE_MIB] [PDF_MIB]   (defaults build/release, 200, 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
page_mib=${2:-200}
pdf_mib=${3:-60}
work=$(mktemp -d)
service=
trap 'kill "$service" 2>/dev/null || true; rm -rf "$work"' EXIT

# A page of paragraphs with quotes, a line break and non-ASCII letters in each, so the JSON form
# of the page is longer than the page, as real pages are.
python3 - "$work/page.html" "$page_mib" <<'EOF'
import sys
paragraph = '<p class="text">Ein „Absatz“ mit Umlauten – äöü – and "quotes"\n</p>'.encode()
size = int(sys.argv[2]) << 20
with open(sys.argv[1], 'wb') as out:
    out.write(b'<html><head><title>A long read</title></head><body>')
    while out.tell() < size:
        out.write(paragraph * 1024)
    out.write(b'</body></html>')
EOF
page_kib=$(( $(stat -c %s "$work/page.html") / 1024 ))
target_kib=$(( 2 * page_kib + 40 * 1024 ))

"$build/tools/lexora-service/lexora-service" --port 0 --quiet >"$work/service.out" &
service=$!
for _ in $(seq 50); do grep -q listening "$work/service.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/service.out")
export LEXORA_HOME=$work/device LEXORA_TEST_API_ROOT=http://127.0.0.1:$port
"$build/tools/lexora-app/lexora-app" defaults api-root test >/dev/null
"$build/tools/lexora-app/lexora-app" account sign-in --email bench@example.org >/dev/null

share() {
  /usr/bin/time -v -o "$work/time" "$build/save-extension/LexoraShare" --page https://example.org/long-read \
    --html "$work/page.html" </dev/null >"$work/out" 2>"$work/err" || true
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time"
}

printf 'page: %d KiB; target: peak below %d KiB (twice the page + 40 MiB)\n' "$page_kib" "$target_kib"
peak=$(share)
printf 'service reachable:  peak %7d KiB (%.2f x the page)  %s\n' "$peak" "$(echo "$peak / $page_kib" | bc -l)" \
  "$(grep -o 'status="[^"]*"' "$work/out" | tail -1)"

# The service away: connections to its port are refused.
kill "$service"
wait "$service" 2>/dev/null || true
service=
peak=$(share)
documents=$LEXORA_HOME/Containers/com.Lexora.LexoraApp.LexoraShare/Documents
printf 'service away:       peak %7d KiB (%.2f x the page)  %s\n' "$peak" "$(echo "$peak / $page_kib" | bc -l)" \
  "$(grep -o 'status="[^"]*"' "$work/out" | tail -1)"
printf 'kept by the queue:  %s KiB (queue file %s bytes, %s body file(s))\n' \
  "$(du -sk "$documents" | cut -f1)" "$(stat -c %s "$documents/NetworkService.oq")" \
  "$(ls "$documents/NetworkService.oq.bodies" 2>/dev/null | wc -l)"

# A PDF of PDF_MIB, uploaded to the local service, which is back.
"$build/tools/lexora-service/lexora-service" --port "$port" --quiet >"$work/service.out" &
service=$!
for _ in $(seq 50); do grep -q listening "$work/service.out" && break; sleep 0.1; done
# A device of its own: the one above keeps the page in its offline queue, which the next sheet
# would resend beside the PDF.
export LEXORA_HOME=$work/pdf-device
"$build/tools/lexora-app/lexora-app" defaults api-root test >/dev/null
"$build/tools/lexora-app/lexora-app" account sign-in --email bench@example.org >/dev/null
python3 - "$work/paper.pdf" "$pdf_mib" <<'EOF2'
import os, sys
with open(sys.argv[1], 'wb') as out:
    out.write(b'%PDF-1.4\n')
    left = (int(sys.argv[2]) << 20) - out.tell()
    while left > 0:
        chunk = os.urandom(min(left, 1 << 20))
        out.write(chunk)
        left -= len(chunk)
EOF2
pdf_kib=$(( $(stat -c %s "$work/paper.pdf") / 1024 ))
/usr/bin/time -v -o "$work/time" "$build/save-extension/LexoraShare" --pdf "$work/paper.pdf" \
  </dev/null >"$work/out" 2>"$work/err" || true
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
printf 'pdf: %d KiB; target: peak below %d KiB\n' "$pdf_kib" "$(( 2 * pdf_kib + 40 * 1024 ))"
printf 'pdf uploaded:       peak %7d KiB (%.2f x the file)  %s\n' "$peak" "$(echo "$peak / $pdf_kib" | bc -l)" \
  "$(grep -o 'status="[^"]*"' "$work/out" | tail -1)"
