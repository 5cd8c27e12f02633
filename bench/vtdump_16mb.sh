#!/usr/bin/env bash
# kelvra-vtdump on 16 MB of real programs' output (the conformance recordings, repeated): its
# time, and with perf the share spent in the core against reading input and the rest.
# Usage: KELVRA_BIN=build/bench/bin bench/vtdump_16mb.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KELVRA_BIN:-$root/build/bin}"
[[ -x "$bin/kelvra-vtdump" ]] || { echo "vtdump_16mb: no $bin/kelvra-vtdump" >&2; exit 1; }

work=$(mktemp -d /tmp/kelvra-vtdump-XXXXXX)
trap 'rm -rf "$work"' EXIT
input="$work/in.bin"
# Each recording starts from a clean screen, as it was recorded.
reset=$'\e[?1049l\e[0m\e[r\e[H\e[2J'
while (($(stat -c %s "$input" 2>/dev/null || echo 0) < 16777216)); do
  for f in "$root"/tests/conformance/cases/*.bin; do
    cat "$f" >> "$input"
    printf '%s' "$reset" >> "$input"
  done
done
truncate -s 16777216 "$input"

best=""
for _ in 1 2 3; do
  t=$( { /usr/bin/time -f '%e %U %S' "$bin/kelvra-vtdump" < "$input" > /dev/null; } 2>&1 | tail -1)
  if [[ -z "$best" ]] || awk -v a="${t%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
    best=$t
  fi
done
read -r wall user sys <<< "$best"
echo "vtdump_16mb: best of 3: ${wall} s wall, ${user} s user, ${sys} s system"

if command -v perf > /dev/null; then
  perf record -q -o "$work/perf.data" -F 4000 "$bin/kelvra-vtdump" < "$input" > /dev/null 2>&1
  perf report -i "$work/perf.data" --no-children --sort symbol 2> /dev/null |
    awk '/%/ && !/^#/ { sub("%", "", $1); if ($0 ~ /kelvra::/) core += $1; else rest += $1 }
         END { printf "vtdump_16mb: samples in the core %.1f%%, elsewhere (reading, allocation, output) %.1f%%\n", core, rest }'
else
  echo "vtdump_16mb: install perf (linux-perf) for the core's share"
fi
