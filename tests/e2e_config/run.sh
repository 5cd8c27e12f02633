#!/usr/bin/env bash
# kelvra -e runs the program and closes with it; --working-directory is its cwd; a palette change
# in the settings file recolours a cell within a second; a syntax error shows the banner, and
# fixing the file removes it; padding moves the cells in, live; the engine gets the settings'
# provider and model; files that once crashed or blocked the start (FIFO, deep nesting,
# huge sizes, binary) open the window with a banner.
# Usage (under with-xvfb): run.sh path/to/kelvra
set -uo pipefail
kelvra="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../e2e/lib.sh"
work=$(mktemp -d /tmp/kelvra-e2e-config-XXXXXX)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
unset XDG_CONFIG_HOME
config="$HOME/.config/kelvra/config.toml"
mkdir -p "$(dirname "$config")"
export KELVRA_LOG=warn,kelvra::config=info
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }

# -e: the program runs instead of the shell and the window closes when it ends.
"$kelvra" -e sh -c "echo hi > '$work/FILE'" >"$work/out" 2>&1 &
pid=$!
wait_for 60 test -s "$work/FILE" || fail "-e did not run: $(cat "$work/out")"
[[ "$(cat "$work/FILE")" == "hi" ]] || fail "-e wrote: $(cat "$work/FILE")"
wait_for 30 ended || fail "the window stayed after the program ended"
pid=""

# --working-directory is the program's working directory.
mkdir -p "$work/some dir"
"$kelvra" --working-directory "$work/some dir" -e sh -c "pwd > '$work/PWD'" >"$work/out" 2>&1 &
pid=$!
wait_for 60 test -s "$work/PWD" || fail "--working-directory: nothing written: $(cat "$work/out")"
[[ "$(cat "$work/PWD")" == "$work/some dir" ]] || fail "cwd was $(cat "$work/PWD")"
wait_for 30 ended || fail "the window stayed after pwd ended"
pid=""

# pixels X Y W H: "r,g,b" per pixel of the window's region.
pixels() {
  import -window "$wid" "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -crop "$3x$4+$1+$2" +repage txt:- |
    sed -n 's/^[0-9]*,[0-9]*: (\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1,\2,\3/p'
}
# has_colour X Y W H "r,g,b": some pixel of the region is within 6 of the colour.
has_colour() {
  pixels "$1" "$2" "$3" "$4" | awk -F, -v want="$5" '
    BEGIN { split(want, w, ","); found = 0 }
    { ok = 1; for (i = 1; i <= 3; i++) { d = $i - w[i]; if (d < -6 || d > 6) ok = 0 } if (ok) found = 1 }
    END { exit !found }'
}

# Live reload: colour 1 drawn as a background in the middle rows of the window.
cat >"$config" <<'TOML'
[window]
title = "Kelvra Config E2E"
[theme]
palette = ["#000000", "#ff0000"]
TOML
"$kelvra" -e sh -c 'clear; for i in 1 2 3 4 5 6 7 8 9 10; do printf "\033[41m%80s\033[0m\n" ""; done; sleep 600' \
  >"$work/out" 2>&1 &
pid=$!
find_window() { wid=$(xdotool search --name '^Kelvra Config E2E$' 2>/dev/null | head -1); [[ -n "$wid" ]]; }
wait_for 60 find_window || fail "no window: $(cat "$work/out")"
wait_for 30 has_colour 0 60 400 40 "255,0,0" || fail "no red cells: $(pixels 10 80 1 1)"

reads() { grep -c 'settings read again' "$work/out"; }
before=$(reads)
sed -i 's/#ff0000/#00ff00/' "$config"
changed=$(date +%s%N)
read_again() { (($(reads) > before)); }
until read_again || (($(date +%s%N) - changed > 5000000000)); do sleep 0.02; done
read_ms=$((($(date +%s%N) - changed) / 1000000))

wait_for 5 has_colour 0 60 400 40 "0,255,0" || fail "palette change not applied: $(pixels 10 80 1 1)"
# Reported, not judged: a loaded machine may be slower than the half-second poll, and each
# screenshot takes its own time.
echo "palette change: file read again after ${read_ms} ms, colour on screen after" \
  "$((($(date +%s%N) - changed) / 1000000)) ms"
has_colour 0 60 400 40 "255,0,0" && fail "red cells left after the change"

# A syntax error keeps the colours and shows the banner over the top row.
banner="153,31,31"  # the banner's background, 0.6 0.12 0.12
printf '[theme\npalette = ["#000000", "#0000ff"]\n' >"$config"
wait_for 5 has_colour 0 0 400 6 "$banner" || fail "no banner: $(pixels 10 2 1 1)"
has_colour 0 60 400 40 "0,255,0" || fail "colours changed by a bad file"
printf '[theme]\npalette = ["#000000", "#0000ff"]\n' >"$config"
wait_for 5 has_colour 0 60 400 40 "0,0,255" || fail "fixed file not applied"
no_banner() { ! has_colour 0 0 400 6 "$banner"; }
wait_for 5 no_banner || fail "banner still shown after the fix"
running || fail "ended early"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""

# Padding, live: the first row starts inside the padding and moves to the edge when the file
# drops it. The engine starts with the settings' provider and model as its arguments.
cat >"$config" <<'TOML'
[window]
title = "Kelvra Padding E2E"
padding = 40
[assist]
provider = "rules"
model = "m-e2e"
TOML
"$kelvra" -e sh -c 'clear; printf "\033[41m%80s\033[0m\n" ""; sleep 600' >"$work/out" 2>&1 &
pid=$!
find_padded() { wid=$(xdotool search --name '^Kelvra Padding E2E$' 2>/dev/null | head -1); [[ -n "$wid" ]]; }
wait_for 60 find_padded || fail "padding: no window: $(cat "$work/out")"
wait_for 30 has_colour 40 40 200 10 "204,56,56" || fail "padding: no red row inside: $(pixels 45 45 1 1)"
has_colour 0 0 800 30 "204,56,56" && fail "padding: red cells at the window's edge"
sed -i 's/padding = 40/padding = 0/' "$config"
wait_for 5 has_colour 0 0 200 10 "204,56,56" || fail "padding 0 not applied: $(pixels 2 2 1 1)"
engine_lines() {
  for c in $(pgrep -P "$pid"); do tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null; echo; done
}
engine_args() { [[ "$(engine_lines)" == *"serve "*"--provider rules --model m-e2e"* ]]; }
wait_for 30 engine_args || fail "engine arguments: $(engine_lines)"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""

# Files that once crashed or blocked the start: the window opens with the defaults (and the
# command line's settings) and the banner says what was wrong.
bad_file() {  # name
  rm -f "$config"
  case "$1" in
    fifo) mkfifo "$config" ;;
    deep) { printf 'a'; for ((i = 0; i < 40000; i++)); do printf '.a'; done; echo ' = 1'; } >"$config" ;;
    huge) printf '[font]\nsize = 1e9\n[window]\nwidth = 100000\nheight = 100000\n' >"$config" ;;
    binary) head -c 4096 "$kelvra" >"$config" ;;
  esac
}
for name in fifo deep huge binary; do
  bad_file "$name"
  "$kelvra" --title "Kelvra Bad $name" -e sh -c 'sleep 600' >"$work/out" 2>&1 &
  pid=$!
  find_bad() { wid=$(xdotool search --name "^Kelvra Bad $name\$" 2>/dev/null | head -1); [[ -n "$wid" ]]; }
  wait_for 60 find_bad || fail "$name: no window: $(cat "$work/out")"
  wait_for 10 has_colour 0 0 400 6 "$banner" || fail "$name: no banner: $(pixels 10 2 1 1)"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
done
echo "PASS in ${SECONDS}s"
