#!/usr/bin/env bash
# Peak memory of a program whose pane receives 200 MB of shell output while it is not polled,
# then is polled dry. Target: under 100 MB. KELVRA_BIN points at a release bin directory.
set -euo pipefail
bin="${KELVRA_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bench/bin}"
target_kb=$((100 * 1024))
report=$(mktemp)
trap 'rm -f "$report"' EXIT
/usr/bin/time -v "$bin/pane_flood" "${PANE_FLOOD_MB:-200}" 2>"$report"
max_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$report")
echo "pane_flood: maximum resident set size ${max_kb} kB (target < ${target_kb} kB)"
if (( max_kb >= target_kb )); then
  echo "pane_flood: over target" >&2
  exit 1
fi
