#!/usr/bin/env bash
# End-to-end checks of selection, clipboard and search against the real terminal program.
# Runs inside tests/e2e/with-xvfb.
# Usage: run.sh copy|paste|search|word|divider|follow|zoom KELVRA_BINARY
set -euo pipefail
mode="$1"
kelvra="$2"
here="$(cd "$(dirname "$0")" && pwd)"
pixels() { python3 "$here/pixels.py" "$@"; }

tmp="$(mktemp -d)"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME/kelvra" "$HOME/Library/Application Support/kelvra"
title="kelvra-e2e-select-$$"
for dir in "$XDG_CONFIG_HOME/kelvra" "$HOME/Library/Application Support/kelvra"; do
    cat >"$dir/config.toml" <<EOF
[window]
width = 800
height = 500
title = "$title"
[terminal]
shell = "/bin/sh"
EOF
done
export SHELL=/bin/sh PS1='$ '
unset ENV PROMPT_COMMAND

pid=""
finish() {
    local rc=$?
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        xdotool key super+w 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "note: kelvra still running after Super+w; terminating it" >&2
            kill "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    fi
    if ((rc != 0)); then
        echo "--- kelvra stderr (tail) ---" >&2
        tail -n 40 "$tmp/kelvra.log" >&2 || true
        # Keep the last screenshot for a look when asked to.
        if [[ -n "${KELVRA_E2E_KEEP:-}" && -e "$tmp/shot.png" ]]; then
            cp "$tmp/shot.png" "$KELVRA_E2E_KEEP/e2e_select_$mode.png" || true
        fi
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap finish EXIT

. "$(dirname "$0")/../e2e/lib.sh"  # fail, wait_for

shot() { import -window "$wid" "$tmp/shot.png" 2>/dev/null; }

"$kelvra" >"$tmp/kelvra.log" 2>&1 &
pid=$!
wid="$(timeout 120 xdotool search --sync --name "^${title}\$" | head -n1)" || fail "no window"
[[ -n "$wid" ]] || fail "no window"
visible() { xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; }
wait_for 60 visible || fail "window never mapped"
xdotool mousemove --window "$wid" 400 250

# The shell reads keys once this file appears. Keys typed before the window takes input or the
# shell starts are lost, so the line is typed again (after Control+U) until it runs.
ready=""
for _ in $(seq 8); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key ctrl+u
    xdotool type --delay 30 "touch $tmp/ready"
    xdotool key Return
    if wait_for 15 test -e "$tmp/ready"; then
        ready=1
        break
    fi
done
[[ -n "$ready" ]] || fail "shell did not run the first command"

# Types a command line until the file it writes has something in it.
until_written() {
    local file=$1
    shift
    for _ in $(seq 8); do
        xdotool key ctrl+u
        xdotool type --delay 30 "$*"
        xdotool key Return
        wait_for 15 test -s "$file" && return 0
    done
    return 1
}

# Prints a row of 40 red cells on screen row 0, so cell size and origin can be measured.
measure_cells() {
    xdotool type --delay 30 "clear; printf '\\033[41m%40s\\033[0m\\n$1'"
    xdotool key Return
    red_box() {
        shot && box="$(pixels box "$tmp/shot.png" red)" && [[ "$box" != none ]] &&
            read -r rx0 ry0 rx1 ry1 _ <<<"$box" && ((rx1 - rx0 > 200))
    }
    wait_for 60 red_box || fail "red measuring row not shown"
    cw=$(((rx1 - rx0) / 40))
    ch=$((ry1 - ry0))
    ((cw > 2 && ch > 4)) || fail "implausible cell size ${cw}x${ch}"
    echo "cell ${cw}x${ch} origin ${rx0},${ry0}"
}

case "$mode" in
copy)
    measure_cells 'hello\040selection\040world\n'
    # Drag on row 1 from column 15 back to column 6 ("selection"; the end cell is not part of
    # the selection). The selection starts at the first movement, so that stays in the cell.
    # Spaces are printed as \040 so the test does not depend on how typed spaces arrive.
    y=$((ry0 + ch + ch / 2))
    x_from=$((rx0 + 15 * cw + cw / 2))
    x_to=$((rx0 + 6 * cw + cw / 2))
    xdotool mousemove --window "$wid" "$x_from" "$y"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    xdotool mousemove --window "$wid" $((x_from + 1)) "$y"
    sleep 0.3
    xdotool mousemove --window "$wid" "$x_to" "$y"
    sleep 0.3
    xdotool mouseup 1
    sleep 0.3
    xdotool key super+c
    clip_is() { [[ "$(xclip -o -selection clipboard 2>/dev/null)" == "selection" ]]; }
    wait_for 30 clip_is || fail "clipboard holds '$(xclip -o -selection clipboard 2>/dev/null || true)'"
    ;;
paste)
    # Two lines into a shell without bracketed paste: the terminal asks first (nothing runs),
    # Return confirms, then both commands run.
    printf 'touch %s/pasted_one\ntouch %s/pasted_two\n' "$tmp" "$tmp" | xclip -selection clipboard
    xdotool key super+v
    sleep 1
    test -e "$tmp/pasted_one" && fail "the paste ran before it was confirmed"
    xdotool key Return
    wait_for 60 test -e "$tmp/pasted_two" || fail "pasted commands did not run"
    test -e "$tmp/pasted_one" || fail "first pasted line lost"
    ;;
search)
    # The marker line is pushed into the scrollback by 200 more lines; the command line itself
    # does not contain the marker.
    measure_cells ''
    xdotool type --delay 30 'echo FIND""ME_MARK; seq 1 200'
    xdotool key Return
    screen_has_red() { shot && [[ "$(pixels box "$tmp/shot.png" red)" != none ]]; }
    scrolled_off() { ! screen_has_red; }
    wait_for 60 scrolled_off || fail "output did not scroll"
    band() { pixels count "$tmp/shot.png" searchbar 0 $((500 - 2 * ch - 8)) 800 500; }
    (($(band) < 800 * ch / 10)) || fail "search bar shown before Super+f"
    xdotool key super+f
    xdotool type --delay 60 "findme"
    # Done when the bar is shown and the only current-match highlight covers the six cells of
    # "FINDME" at the start of the top row: the view went back to the marker line.
    found() {
        shot || return 1
        local box
        box="$(pixels box "$tmp/shot.png" orange)"
        [[ "$box" != none ]] || return 1
        read -r ox0 oy0 ox1 oy1 _ <<<"$box"
        (($(band) > 800 * ch / 2)) &&
            ((ox0 <= rx0 + 1 && ox1 >= rx0 + 6 * cw - 1 && ox1 <= rx0 + 6 * cw + 1)) &&
            ((oy0 <= ry0 + 1 && oy1 >= ry0 + ch - 1 && oy1 <= ry0 + ch + 1))
    }
    wait_for 60 found || fail "search did not scroll back to the marker with the bar shown" \
        "(highlight: $(pixels box "$tmp/shot.png" orange))"
    # Escape closes the bar.
    xdotool key Escape
    bar_gone() { shot && (($(band) < 800 * ch / 10)); }
    wait_for 30 bar_gone || fail "Escape did not close the search bar"
    ;;
word)
    # Double-click inside a path: exactly the path becomes the primary selection.
    path=/tmp/kelvra-e2e/some_file.txt
    measure_cells "alpha\\040$path\\040omega\\n"
    y=$((ry0 + ch + ch / 2))
    xdotool mousemove --window "$wid" $((rx0 + 12 * cw + cw / 2)) "$y"
    sleep 0.3
    xdotool click --repeat 2 --delay 80 1
    primary_is() { [[ "$(xclip -o -selection primary 2>/dev/null)" == "$path" ]]; }
    wait_for 30 primary_is ||
        fail "primary selection holds '$(xclip -o -selection primary 2>/dev/null || true)'"
    # Middle-click pastes it into the command line.
    xdotool type --delay 30 "printf %s "
    xdotool click 2
    sleep 0.5
    xdotool type --delay 30 " > $tmp/pasted"
    xdotool key Return
    pasted() { [[ "$(cat "$tmp/pasted" 2>/dev/null)" == "$path" ]]; }
    wait_for 30 pasted || fail "middle-click pasted '$(cat "$tmp/pasted" 2>/dev/null)'"
    ;;
divider)
    # Side by side, the new right pane focused; the divider's middle is at x 400.
    xdotool key super+d
    until_written "$tmp/right1" "stty size > $tmp/right1" || fail "right pane did not answer"
    xdotool key super+bracketleft
    until_written "$tmp/left1" "stty size > $tmp/left1" || fail "left pane did not answer"
    xdotool mousemove --window "$wid" 400 250
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    for x in 350 300 250 200; do
        xdotool mousemove --window "$wid" "$x" 250
        sleep 0.1
    done
    xdotool mouseup 1
    sleep 0.5
    until_written "$tmp/left2" "stty size > $tmp/left2" || fail "left pane did not answer"
    xdotool key super+bracketright
    until_written "$tmp/right2" "stty size > $tmp/right2" || fail "right pane did not answer"
    read -r lr1 lc1 <"$tmp/left1"
    read -r rr1 rc1 <"$tmp/right1"
    read -r lr2 lc2 <"$tmp/left2"
    read -r rr2 rc2 <"$tmp/right2"
    echo "left ${lc1} -> ${lc2} columns, right ${rc1} -> ${rc2}"
    ((lc2 < lc1 && rc2 > rc1)) || fail "columns: left $lc1 -> $lc2, right $rc1 -> $rc2"
    # A quarter of the width moved from left to right, within a cell either way.
    ((lc1 - lc2 - (rc2 - rc1) <= 1 && rc2 - rc1 - (lc1 - lc2) <= 1)) ||
        fail "columns do not add up: left $lc1 -> $lc2, right $rc1 -> $rc2"
    ((lr2 == lr1 && rr2 == rr1)) || fail "rows changed: $lr1 -> $lr2, $rr1 -> $rr2"
    ;;
follow)
    # A word selected on row 1, then output pushes it up into the scrollback: copying still
    # gives the word. The output waits for a file, so the selection is made before it comes
    # (typing would end the selection).
    measure_cells 'alpha\040bravo\040charlie\n'
    xdotool type --delay 30 "while [ ! -e $tmp/go ]; do sleep 0.1; done; seq 1 80"
    xdotool key Return
    xdotool mousemove --window "$wid" $((rx0 + 8 * cw + cw / 2)) $((ry0 + ch + ch / 2))
    sleep 0.3
    xdotool click --repeat 2 --delay 80 1
    primary_is() { [[ "$(xclip -o -selection primary 2>/dev/null)" == bravo ]]; }
    wait_for 30 primary_is ||
        fail "primary selection holds '$(xclip -o -selection primary 2>/dev/null || true)'"
    touch "$tmp/go"
    screen_has_red() { shot && [[ "$(pixels box "$tmp/shot.png" red)" != none ]]; }
    scrolled_off() { ! screen_has_red; }
    wait_for 60 scrolled_off || fail "output did not scroll"
    sleep 0.5
    xdotool key ctrl+shift+c
    clip_is() { [[ "$(xclip -o -selection clipboard 2>/dev/null)" == bravo ]]; }
    wait_for 30 clip_is ||
        fail "clipboard holds '$(xclip -o -selection clipboard 2>/dev/null || true)'"
    ;;
zoom)
    # Side by side, the right pane focused: zooming gives it the whole width and back; a
    # keyboard move of the divider gives it one column more.
    xdotool key super+d
    until_written "$tmp/half" "stty size > $tmp/half" || fail "right pane did not answer"
    xdotool key super+shift+Return
    until_written "$tmp/zoomed" "stty size > $tmp/zoomed" || fail "zoomed pane did not answer"
    xdotool key super+shift+Return
    until_written "$tmp/back" "stty size > $tmp/back" || fail "unzoomed pane did not answer"
    xdotool key ctrl+super+Left
    until_written "$tmp/wider" "stty size > $tmp/wider" || fail "pane did not answer"
    read -r hr hc <"$tmp/half"
    read -r zr zc <"$tmp/zoomed"
    read -r br bc <"$tmp/back"
    read -r wr wc <"$tmp/wider"
    echo "columns: half $hc, zoomed $zc, back $bc, wider $wc (rows $hr $zr $br $wr)"
    ((zc >= 2 * hc && zc <= 2 * hc + 2)) || fail "zoomed to $zc columns from $hc"
    # The divider moves one cell: the focused pane on its right gains one column.
    ((bc == hc && wc == hc + 1)) ||
        fail "columns after the zoom $bc, after the move $wc (from $hc)"
    ((zr == hr && br == hr && wr == hr)) || fail "rows changed: $hr $zr $br $wr"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
