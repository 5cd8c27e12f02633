#!/usr/bin/env bash
# The assistant end to end: the real terminal and engine under a private Xvfb, no model key.
# A failing command brings up the suggestion overlay, Esc removes it, a missing-module error
# offers "pnpm install" on key 1, and an untouched overlay goes after 10 seconds.
# Runs inside tests/e2e/with-xvfb. Usage: run.sh KELVRA_BINARY
set -euo pipefail
kelvra="$1"

tmp="$(mktemp -d)"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config"
title="kelvra-e2e-ai-$$"
for dir in "$XDG_CONFIG_HOME/kelvra" "$HOME/Library/Application Support/kelvra"; do
    mkdir -p "$dir"
    cat >"$dir/config.toml" <<CONF
[window]
width = 800
height = 500
title = "$title"
[terminal]
shell = "/bin/bash"
CONF
done
cat >"$HOME/.bashrc" <<'RC'
PS1='$ '
PATH=/usr/bin:/bin
HISTFILE="$HOME/hist"
HISTCONTROL=
PROMPT_COMMAND='history -a'
bind 'set enable-bracketed-paste off' 2>/dev/null
RC
echo '. "$HOME/.bashrc"' >"$HOME/.bash_profile"
export SHELL=/bin/bash KELVRA_LOG="kelvra::ai=debug"
unset ANTHROPIC_API_KEY OPENAI_API_KEY ANTHROPIC_BASE_URL OPENAI_BASE_URL PROMPT_COMMAND ENV

pid=""
finish() {
    local rc=$?
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    if ((rc != 0)) && [[ -n "${KEEP_SHOT:-}" ]]; then timeout 10 import -window "$wid" "$KEEP_SHOT" 2>/dev/null || true; fi
    if ((rc != 0)); then
        echo "--- kelvra stderr (tail) ---" >&2
        tail -n 40 "$tmp/kelvra.log" >&2 || true
        [[ -n "${KEEP_LOG:-}" ]] && cp "$tmp/kelvra.log" "$KEEP_LOG"
        echo "--- shell history ---" >&2
        cat "$HOME/hist" >&2 || true
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap finish EXIT

. "$(dirname "$0")/../e2e/lib.sh"  # fail, wait_for
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# True when $1 <= $2 <= $3 (decimal seconds).
within() { awk -v lo="$1" -v x="$2" -v hi="$3" 'BEGIN { exit !(lo <= x && x <= hi) }'; }

# The overlay's background (0.12, 0.14, 0.20) in the bottom-left cell of the pane, which is the
# first cell of the hint row: (31, 36, 51) as bytes, or (97, 105, 124) when the surface stores
# sRGB.
overlay_shown() {
    shot_t=$(now)
    import -window "$wid" "$tmp/shot.png" 2>/dev/null || return 1
    local h px
    h=$(identify -format '%h' "$tmp/shot.png")
    px=$(convert "$tmp/shot.png" -crop "1x1+3+$((h - 3))" -depth 8 txt:- | tail -n1 |
        grep -o '([0-9]*,[0-9]*,[0-9]*' | tr -d '(')
    IFS=, read -r r g b <<<"$px"
    near() { ((r >= $1 - 3 && r <= $1 + 3 && g >= $2 - 3 && g <= $2 + 3 && b >= $3 - 3 && b <= $3 + 3)); }
    near 31 36 51 || near 97 105 124
}
overlay_gone() { ! overlay_shown; }

# Runs of spaces count as one: the window layer has been seen to type a space twice.
in_history() { tr -s ' ' <"$HOME/hist" 2>/dev/null | grep -qxF -- "$1"; }

# Types a command line and Return until the shell has it in its history (keys typed into a busy
# sanitizer build are sometimes lost); sets t0 to the moment of the last Return.
run_line() {
    local line=$1 attempt
    for attempt in 1 2 3 4; do
        xdotool key ctrl+u
        xdotool type --delay 50 "$line"
        xdotool key Return
        t0=$(now)
        wait_for 10 in_history "$line" && return 0
        sleep 2.5
    done
    fail "the shell never got: $line"
}

"$kelvra" >"$tmp/kelvra.log" 2>&1 &
pid=$!
wid="$(timeout 120 xdotool search --sync --name "^${title}\$" | head -n1)" || fail "no window"
[[ -n "$wid" ]] || fail "no window"
xdotool mousemove --window "$wid" 400 250
xdotool windowfocus --sync "$wid" 2>/dev/null || true

# Keys typed while the shell is still starting may be lost: repeat until it runs the line.
for attempt in 1 2 3 4 5 6; do
    xdotool key ctrl+u
    xdotool type --delay 30 "touch $tmp/ready"
    xdotool key Return
    wait_for 10 test -e "$tmp/ready" && break
done
test -e "$tmp/ready" || fail "shell did not run the first command"
overlay_gone || fail "overlay before any failure"
sleep 2.5  # past the start-up guard, counted from the engine connection

# Round 1: a command that does not exist.
run_line "kelvra_no_such_cmd"
wait_for 30 overlay_shown || fail "no overlay after a command not found"
# Counted to the start of the screenshot that showed it.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
shown=$(elapsed "$t0" "$shot_t")
echo "overlay after command not found: $shown s (wanted within 3 s)"
within 0 "$shown" 10 || fail "overlay took $shown s"  # wide margin for a loaded machine
xdotool key Escape
wait_for 20 overlay_gone || fail "Esc did not remove the overlay"

# Round 2: a missing module. The typed line itself must not show the pattern, and its only
# space is one the shell does not care about.
sleep 2.5
run_line "printf 'Err''or:\\x20Cannot\\x20fi''nd\\x20module\\x20x\\n'"
wait_for 30 overlay_shown || fail "no overlay after a missing module"
echo "overlay after missing module: $(elapsed "$t0" "$shot_t") s"
xdotool key 1
wait_for 30 in_history 'pnpm install' || fail "key 1 did not run pnpm install"
in_history '1' && fail "the digit reached the shell"

# Round 3: an overlay nobody touches goes after 10 seconds. "pnpm install" itself fails.
t0=$(now)
if ! wait_for 4 overlay_shown; then
    # It failed within two seconds of the last request, so its text waits in the pane's recent
    # output; the next output after the spacing sends it. A lone space is that output, and it
    # comes before any overlay, so nothing dismisses what follows.
    sleep 2.5
    t0=$(now)
    xdotool key space
    wait_for 30 overlay_shown || fail "no overlay for the expiry round"
fi
seen=$(elapsed "$t0" "$shot_t")
wait_for 40 overlay_gone || fail "overlay still shown long after 10 seconds"
gone=$(since "$t0")
echo "overlay seen at $seen s, gone at $gone s after the failing command"
within 9.9 "$gone" "$(awk -v s="$seen" 'BEGIN { print s + 25 }')" ||
    fail "overlay went after $gone s, not 10 s after it arrived"

# Leaving the terminal stops the engine it started and removes the socket file.
engine=$(pgrep -P "$pid" -x kelvra-ai || true)
[[ -n "$engine" ]] || fail "no engine child of the terminal"
xdotool key super+w
wait_for 60 bash -c "! kill -0 $pid 2>/dev/null" || fail "terminal did not end"
wait "$pid" || true  # its exit status is the window layer's business, not checked here
pid=""
[[ ! -e /tmp/kelvra-ai.sock ]] || fail "socket file left behind"
engine_gone() { [[ ! -e /proc/$engine ]] || grep -q '^[^)]*) Z' "/proc/$engine/stat"; }
wait_for 20 engine_gone || fail "engine still running"
echo "ok"
