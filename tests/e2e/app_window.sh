#!/usr/bin/env bash
# The real program in a window: size and title from the settings file, typing reaches the shell,
# Super+t shows the tab bar, Super+d draws a divider, Super+w three times ends with status 0.
# Usage (under with-xvfb): app_window.sh path/to/kelvra
set -uo pipefail
kelvra="$1"
source "$(dirname "$0")/lib.sh"
e2e_home app
cat > "$HOME/.config/kelvra/config.toml" <<'TOML'
[window]
width = 800
height = 500
title = "Kelvra E2E"
[terminal]
shell = "/bin/sh"
TOML
export KELVRA_LOG=warn

"$kelvra" > "$work/stdout" 2> "$work/stderr" &
pid=$!

find_window() { wid=$(xdotool search --name '^Kelvra E2E$' 2>/dev/null | head -1); [[ -n "$wid" ]]; }
wait_for 60 find_window || fail "no window titled 'Kelvra E2E'"
[[ "$(xdotool getwindowname "$wid")" == "Kelvra E2E" ]] || fail "title"
geometry=$(xwininfo -id "$wid")
grep -q "Width: 800" <<<"$geometry" || fail "width: $geometry"
grep -q "Height: 500" <<<"$geometry" || fail "height: $geometry"

xdotool windowfocus --sync "$wid" 2>/dev/null || true

# Typing goes to the shell; retried in case the shell had not started reading yet.
typed() { [[ "$(cat "$work/FILE" 2>/dev/null)" == "ok" ]]; }
for attempt in 1 2 3; do
  xdotool type --delay 40 "echo ok > $work/FILE"
  xdotool key Return
  wait_for 20 typed && break
done
typed || fail "typing did not reach the shell"

# Colours are sRGB values shown as they are: pane (0.07, 0.07, 0.09), tab bar (0.15, 0.15, 0.17),
# divider (0.3, 0.3, 0.35), times 255.
pane="18,18,23"; tabbar="38,38,43"; divider="77,77,89"

# pixels X Y W H: prints "x,y r,g,b" per pixel of the window's region.
pixels() {
  import -window "$wid" "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -crop "$3x$4+$1+$2" +repage txt:- |
    sed -n 's/^\([0-9]*\),\([0-9]*\): (\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1,\2 \3,\4,\5/p' |
    awk -v ox="$1" -v oy="$2" '{split($1, p, ","); split($2, c, ",");
      printf "%d,%d %d,%d,%d\n", p[1] + ox, p[2] + oy, c[1], c[2], c[3]}'
}
# has_colour X Y W H "r,g,b": some pixel of the region is within 4 of the colour.
has_colour() {
  pixels "$1" "$2" "$3" "$4" | awk -v want="$5" '
    BEGIN { split(want, w, ","); found = 0 }
    { split($2, c, ","); ok = 1
      for (i = 1; i <= 3; i++) { d = c[i] - w[i]; if (d < -4 || d > 4) ok = 0 }
      if (ok) found = 1 }
    END { exit !found }'
}
# all_colour X Y W H "r,g,b": every pixel of the region is within 4 of the colour.
all_colour() {
  pixels "$1" "$2" "$3" "$4" | awk -v want="$5" '
    BEGIN { split(want, w, ","); bad = 0; n = 0 }
    { n++; split($2, c, ",")
      for (i = 1; i <= 3; i++) { d = c[i] - w[i]; if (d < -4 || d > 4) bad = 1 } }
    END { exit (bad || n == 0) }'
}

# One tab: no tab bar, the pane background reaches the top right.
wait_for 20 all_colour 600 0 150 4 "$pane" || fail "top rows before Super+t: $(pixels 600 0 1 1)"

xdotool key super+t
wait_for 30 all_colour 600 0 150 4 "$tabbar" || fail "no tab bar after Super+t: $(pixels 600 0 1 1)"
all_colour 600 60 150 4 "$pane" || fail "panes not below the tab bar: $(pixels 600 60 1 1)"

# Super+d: a one-pixel divider near the middle, none at the quarter.
xdotool key super+d
wait_for 30 has_colour 380 250 40 1 "$divider" || fail "no divider after Super+d: $(pixels 380 250 40 1 | tr '\n' ' ')"
has_colour 150 250 100 1 "$divider" && fail "divider colour away from the middle"

# Close the new pane, the second tab, then the last pane: the program ends with status 0.
xdotool key super+w
no_divider() { ! has_colour 380 250 40 1 "$divider"; }
wait_for 30 no_divider || fail "divider still shown after closing the new pane"
xdotool key super+w
wait_for 30 all_colour 600 0 150 4 "$pane" || fail "tab bar still shown after closing the second tab"
kill -0 "$pid" 2>/dev/null || fail "ended before the third Super+w"
xdotool key super+w
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 60 ended || fail "still running after Super+w three times"
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status"
echo "PASS in ${SECONDS}s"
