#!/usr/bin/env bash
# Peak memory of a terminal whose settings ask for 10^9 lines of scrollback while 400,000
# full-width lines of 142 columns arrive. The setting is clamped to 100,000 lines, so memory is
# bounded by 100,000 x 142 cells of 16 bytes (227 MB) plus the screen; target: under 260 MB.
# KELVRA_BIN points at a release bin directory.
set -euo pipefail
bin="${KELVRA_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bench/bin}"
target_kb=$((260 * 1024))
report=$(mktemp)
trap 'rm -f "$report"' EXIT
/usr/bin/time -v "$bin/scrollback_flood" "${FLOOD_LINES:-400000}" 142 2>"$report"
max_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$report")
echo "scrollback_bound: maximum resident set size ${max_kb} kB (target < ${target_kb} kB)"
if (( max_kb >= target_kb )); then
  echo "scrollback_bound: over target" >&2
  exit 1
fi
