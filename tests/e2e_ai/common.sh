# Shared by the assistance end-to-end scripts; source it after setting $kelvra and $shell.
# Starts the terminal in a private HOME with `shell`, watches its window by screenshots.
set -euo pipefail

tmp="$(mktemp -d)"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME/kelvra" "$HOME/.config/fish"
title="kelvra-e2e-ai-$$"
cat >"$XDG_CONFIG_HOME/kelvra/config.toml" <<CONF
[window]
width = 800
height = 500
title = "$title"
[terminal]
shell = "$shell"
CONF
# Plain prompts: the user's own files still load under our integration.
# Debian's command-not-found handler takes a second of its own to answer.
printf '%s\n' "PS1='\$ '" 'unset -f command_not_found_handle' >"$HOME/.bashrc"
echo "PS1='%% '" >"$HOME/.zshrc"
echo 'function fish_prompt; echo -n "> "; end; set -g fish_greeting' >"$HOME/.config/fish/config.fish"
export SHELL="$shell" KELVRA_LOG="kelvra::ai=debug"
unset ANTHROPIC_API_KEY OPENAI_API_KEY ANTHROPIC_BASE_URL OPENAI_BASE_URL PROMPT_COMMAND ENV ZDOTDIR

pid=""
finish() {
    local rc=$?
    if declare -F extra_cleanup >/dev/null; then extra_cleanup; fi
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    if ((rc != 0)); then
        echo "--- kelvra stderr (tail) ---" >&2
        tail -n 40 "$tmp/kelvra.log" >&2 || true
        [[ -f "$tmp/requests" ]] && { echo "--- requests ---" >&2; cat "$tmp/requests" >&2; }
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap finish EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"  # fail, wait_for
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
within() { awk -v lo="$1" -v x="$2" -v hi="$3" 'BEGIN { exit !(lo <= x && x <= hi) }'; }

# The overlay's background (0.12, 0.14, 0.20) in the pane's bottom-left cell (the hint row):
# (31, 36, 51) as bytes, or (97, 105, 124) when the surface stores sRGB.
overlay_shown() {
    shot_t=$(now)
    local px r g b
    px=$(import -window "$wid" -gravity SouthWest -crop 1x1+3+2 -depth 8 txt:- 2>/dev/null |
        tail -n1 | grep -o '([0-9]*,[0-9]*,[0-9]*' | tr -d '(') || return 1
    IFS=, read -r r g b <<<"$px"
    near() { ((r >= $1 - 3 && r <= $1 + 3 && g >= $2 - 3 && g <= $2 + 3 && b >= $3 - 3 && b <= $3 + 3)); }
    near 31 36 51 || near 97 105 124
}
overlay_gone() { ! overlay_shown; }

start_terminal() {
    "$kelvra" >"$tmp/kelvra.log" 2>&1 &
    pid=$!
    # By process, not by name: a shell such as fish names the window as soon as it starts.
    wid="$(timeout 120 xdotool search --sync --onlyvisible --pid "$pid" | head -n1)" || fail "no window"
    [[ -n "$wid" ]] || fail "no window"
    xdotool mousemove --window "$wid" 400 250
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    # Keys typed while the shell still starts may be lost: repeat until it runs the line.
    local attempt
    for attempt in 1 2 3 4 5 6; do
        xdotool key ctrl+u
        xdotool type --delay 30 "touch $tmp/ready"
        xdotool key Return
        if wait_for 10 test -e "$tmp/ready"; then
            # A lost key turns an attempt into a real failure that the terminal rightly reports;
            # the checks that follow start from a clean slate.
            if ((attempt > 1)); then
                echo "start_terminal: the shell ran the probe at attempt $attempt" >&2
                sleep 0.5
                if overlay_shown; then
                    xdotool key Escape
                    wait_for 5 overlay_gone || fail "Esc did not remove the start-up overlay"
                fi
                if [[ -e "$tmp/requests" ]]; then : >"$tmp/requests"; fi
            fi
            return 0
        fi
    done
    fail "shell did not run the first command"
}

# Types a line and Return; t0 is taken just before the Return is sent: taken after it, a loaded
# machine can start the clock after the answer is already on screen.
type_line() {
    xdotool key ctrl+u
    xdotool type --delay 30 "$1"
    t0=$(now)
    xdotool key Return
}

# Waits for the overlay and checks that it came within `limit` seconds of the command's end: the
# time the line wrote to $tmp/end just before its failing command, else the Return. The overlay's
# arrival is the log's record of the answer (it is drawn in the frame that takes it); the
# screenshot that saw it bounds it from above.
answered_at() {
    local stamp
    stamp=$(grep -a '\[kelvra::ai\] \[debug\] answer ' "$tmp/kelvra.log" | tail -n1 |
        sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p')
    [[ -n "$stamp" ]] && date -d "$stamp" +%s.%N
}
expect_overlay() {
    local what=$1 limit=$2 from=$t0
    wait_for 30 overlay_shown || fail "no overlay after $what"
    [[ -s "$tmp/end" ]] && from=$(cat "$tmp/end") && rm -f "$tmp/end"
    local at took
    at=$(answered_at) || at=$shot_t
    took=$(elapsed "$from" "$at")
    echo "overlay after $what: $took s (limit $limit s; screenshot saw it at $(elapsed "$from" "$shot_t") s)"
    # The log's stamp is cut to milliseconds.
    within -0.001 "$took" "$limit" || fail "overlay after $what took $took s"
}
