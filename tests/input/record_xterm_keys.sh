#!/usr/bin/env bash
# Records what xterm sends for every key of xterm_keys.tsv, by hand (not run by CTest; needs
# xterm, Xvfb, xdotool, python3). Prints "key hex" lines for one mode:
#   record_xterm_keys.sh DISPLAY_NUMBER SETUP_BYTES < keys.txt
# SETUP_BYTES is written to xterm before the keys, e.g. '\e[?1h\e=' or '\e[>4;2m'.
set -euo pipefail
d=$1
setup=$2
mapfile -t keys
work=$(mktemp -d)
trap 'kill "${term_pid:-}" "${x_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT

cat >"$work/cap.py" <<'PY'
import os, sys, tty
out = open(sys.argv[1], 'wb', buffering=0)
tty.setraw(0)
os.write(1, sys.argv[2].encode().decode('unicode_escape').encode())
open(sys.argv[1] + '.ready', 'w').close()
while True:
    out.write(os.read(0, 1024))
PY

Xvfb ":$d" -screen 0 800x600x24 >/dev/null 2>&1 &
x_pid=$!
sleep 1
DISPLAY=":$d" xterm -xrm 'XTerm*metaSendsEscape: true' \
    -e python3 "$work/cap.py" "$work/out" "$setup" 2>/dev/null &
term_pid=$!
for _ in $(seq 50); do [[ -e "$work/out.ready" ]] && break; sleep 0.1; done
wid=$(DISPLAY=":$d" xdotool search --class xterm | head -1)
DISPLAY=":$d" xdotool windowfocus --sync "$wid"
# Each key is followed by a plain q, which no recorded sequence contains, to split the bytes.
for k in "${keys[@]}"; do DISPLAY=":$d" xdotool key "$k" q; done
sleep 1
OUT="$work/out" python3 - "${keys[@]}" <<'PY'
import os, sys
chunks = open(os.environ['OUT'], 'rb').read().split(b'q')
for key, data in zip(sys.argv[1:], chunks):
    print(key, data.hex())
PY
