#!/usr/bin/env bash
# Builds the release preset and runs what exists.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
for exe in LexoraAction LexoraShare LexoraWidget LexoraIntents; do
  echo "== $exe"
  find build/release -maxdepth 3 -type f -name "$exe" -exec {} \;
done
