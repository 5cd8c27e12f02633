#!/usr/bin/env bash
# Idle CPU of the terminal: one idle pane in an 800x500 window under a private Xvfb, measured from
# /proc over a fixed window after start-up, then the same with ten tabs of idle shells. Prints
# the share of one core; fails at 1% or more.
# Usage: KELVRA_BIN=build/bench/bin bench/idle_cpu.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KELVRA_BIN:-$root/build/bin}"
seconds="${1:-10}"
[[ -x "$bin/kelvra" ]] || { echo "idle_cpu: no $bin/kelvra" >&2; exit 1; }

if [[ -z "${IDLE_CPU_INNER:-}" ]]; then
  IDLE_CPU_INNER=1 exec "$root/tests/e2e/with-xvfb" -s 1024x768x24 "$0" "$@"
fi

work=$(mktemp -d /tmp/kelvra-idle-XXXXXX)
pid=""
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work"
unset XDG_CONFIG_HOME
mkdir -p "$HOME/.config/kelvra"
printf '[window]\nwidth = 800\nheight = 500\ntitle = "Kelvra Idle"\n[terminal]\nshell = "/bin/sh"\n' \
  > "$HOME/.config/kelvra/config.toml"

"$bin/kelvra" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  xdotool search --name '^Kelvra Idle$' >/dev/null 2>&1 && break
  sleep 0.3
done
tabs=$(xdotool search --name '^Kelvra Idle$' >/dev/null && pgrep -c -P "$pid" || true)
echo "child processes of kelvra (shells and the engine): $tabs"
sleep 3  # start-up work is not idle time

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
measure() {
  local t0 t1 s0 s1 pct
  t0=$(ticks); s0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks); s1=$(date +%s.%N)
  pct=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" \
    'BEGIN { printf "%.1f", 100 * (b - a) / hz / (e - s) }')
  echo "kelvra idle CPU ($1, 800x500, Xvfb): ${pct}% of one core over ${seconds}s"
  awk -v p="$pct" 'BEGIN { exit !(p < 1) }' || { echo "idle_cpu: 1% or more" >&2; status=1; }
}
status=0
measure "one pane"

wid=$(xdotool search --name '^Kelvra Idle$' | head -n1)
xdotool mousemove --window "$wid" 100 100
for _ in $(seq 1 9); do
  xdotool key --window "$wid" super+t
  sleep 0.3
done
tabs=$(xdotool search --name '^Kelvra Idle$' >/dev/null && pgrep -c -P "$pid" || true)
echo "child processes of kelvra (shells and the engine): $tabs"
sleep 12  # the cursor blinks for 10.6 s after the last key, then stays shown
measure "ten tabs"
exit "$status"
