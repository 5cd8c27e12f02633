#!/usr/bin/env bash
# A flood never freezes the window. In a 300x80 pane, 160 KB of coloured "scroll up 65535 lines"
# and 200 KB of full resets are printed while keys are typed into the same pane, whose program
# stamps each key as it arrives (the first key starts the flood): the longest gap between two
# keys (sent 25 ms apart) is reported and bounded. The program's own account (its debug log)
# of the longest time window events waited during the flood, and what held them, is reported
# beside it. Then `yes` floods one tab while a command
# typed into a second tab writes a file (the time from Return to the file is reported and
# bounded), and Ctrl-C stops the flood.
# Usage (under with-xvfb -s 1600x900x24): app_flood.sh path/to/kelvra
# MAX_GAP_MS (default 3000) and MAX_REPLY_MS (default 10000) are the bounds: generous, as the
# machine may be busy; a frozen window (seconds per key) fails them.
set -uo pipefail
kelvra="$1"
max_gap_ms="${MAX_GAP_MS:-3000}"
max_reply_ms="${MAX_REPLY_MS:-10000}"
work=$(mktemp -d /tmp/kelvra-e2e-flood-XXXXXX)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null
  for p in $(pgrep -f "$work/floodyes"); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f "$work/stderr" ]] && tail -20 "$work/stderr" >&2; exit 1; }
poll() {  # seconds, command...
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS >= end)) && return 1
    sleep 0.05
  done
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

export HOME="$work/home"
unset XDG_CONFIG_HOME
mkdir -p "$HOME/.config/kelvra"
# The smallest font, so that 300x80 fits the screen.
cat >"$HOME/.config/kelvra/config.toml" <<'TOML'
[window]
width = 1502
height = 803
title = "Kelvra Flood"
[font]
size = 10.0
[terminal]
shell = "/bin/sh"
TOML
export KELVRA_LOG=warn,kelvra=debug

python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
open(f"{d}/scroll", "wb").write(b"\x1b[44m" + b"\x1b[65535S" * (160 * 1024 // 8))
open(f"{d}/reset", "wb").write(b"\x1bc" * (100 * 1024))
PY

# Stamps each key (microseconds) while the flood file runs in the background; 'q' ends it.
cat >"$work/stamp" <<'SH'
#!/bin/bash
stty raw -echo
stty size >"$1/size"
touch "$1/ready"
IFS= read -r -n1 _
echo "${EPOCHREALTIME/./}" >>"$1/stamps"
cat "$2" &
while IFS= read -r -n1 c; do
  echo "${EPOCHREALTIME/./}" >>"$1/stamps"
  [[ "$c" == q ]] && break
done
wait
touch "$1/finished"
SH
chmod +x "$work/stamp"

find_window() { wid=$(xdotool search --name '^Kelvra Flood$' 2>/dev/null | head -1); [[ -n "$wid" ]]; }
start() {  # command line of the first pane
  rm -f "$work/ready" "$work/finished" "$work/stamps"
  "$kelvra" -e "$@" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  poll 60 find_window || fail "no window"
  xdotool mousemove --window "$wid" 100 100 2>/dev/null
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  # Keys typed before the first frame is drawn wait for it: that is start-up, not the flood.
  poll 30 grep -q "loop: first frame presented" "$work/stderr" || true
}
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }

keys=40
for flood in scroll reset; do
  start "$work/stamp" "$work" "$work/$flood"
  poll 30 test -e "$work/ready" || fail "$flood: the key stamper did not start"
  read -r rows cols <"$work/size"
  ((rows >= 80 && cols >= 300)) || fail "$flood: pane of $cols x $rows, not 300 x 80"
  # One key starts the flood, the others follow every 25 ms, the last ends the stamper.
  xdotool type --delay 25 "s$(printf 'a%.0s' $(seq 3 $keys))q"
  poll 60 test -e "$work/finished" || fail "$flood: the keys did not all arrive"
  stop
  gap=$(awk 'NR > 1 && $1 - prev > gap { gap = $1 - prev } { prev = $1 }
             END { printf "%d", gap / 1000 }' "$work/stamps")
  n=$(wc -l <"$work/stamps")
  echo "$flood: ${cols}x${rows}, $n keys, longest gap between keys ${gap} ms"
  # The seconds in which keys came: the flood's.
  awk '/loop: events waited up to/ && !/; 0 keys/ {
         for (i = 1; i <= NF; ++i) {
           if ($i == "to") w = $(i + 1) + 0
           if ($i == "(feeding") f = $(i + 1) + 0
           if ($i == "frames" && $(i + 2) == "ms);") d = $(i + 1) + 0
           if ($i == "within") k = $(i + 1) + 0
         }
         if (w > held) { held = w; feed = f; frame = d }
         if (k > key) key = k
       }
       END { if (held != "") printf "%s: in the program, events waited at most %.1f ms " \
               "(feeding %.1f ms, frames %.1f ms); a key was written %.2f ms after its event " \
               "at most\n", flood, held, feed, frame, key }' flood="$flood" "$work/stderr"
  ((n == keys)) || fail "$flood: $n of $keys keys arrived"
  ((gap <= max_gap_ms)) || fail "$flood: keys waited ${gap} ms (bound ${max_gap_ms} ms)"
done

# `yes` in the first tab; a command typed into a second tab is run while the first floods.
cp "$(command -v yes)" "$work/floodyes"
start /bin/sh
sleep 0.5
xdotool type --delay 20 "$work/floodyes"
xdotool key Return
poll 20 pgrep -f "$work/floodyes" >/dev/null || fail "the flood did not start"
sleep 1
xdotool key super+t
sleep 1
xdotool type --delay 20 "echo ok > $work/typed"
t0=$(now_ms)
xdotool key Return
poll 60 test -s "$work/typed" || fail "the command typed into the second tab did not run"
reply=$(($(now_ms) - t0))
echo "yes: a command typed into another tab ran ${reply} ms after its Return"
((reply <= max_reply_ms)) || fail "the second tab answered after ${reply} ms (bound ${max_reply_ms} ms)"

xdotool key super+1
sleep 0.5
xdotool key ctrl+c
flood_gone() { ! pgrep -f "$work/floodyes" >/dev/null; }
poll 20 flood_gone || fail "Ctrl-C did not stop the flood"
xdotool type --delay 20 "echo back > $work/back"
xdotool key Return
poll 20 test -s "$work/back" || fail "the flooded tab's shell did not come back"
stop
echo "PASS"
