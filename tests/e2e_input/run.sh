#!/usr/bin/env bash
# One check of what programs and the terminal say to each other, with bash in the real window.
# Usage (under with-xvfb): run.sh keys|reply|paste|title|cwd|htop|vim path/to/kelvra
set -uo pipefail
check="$1"
kelvra="$2"
source "$(dirname "$0")/../e2e/lib.sh"
e2e_home input
fail() {
    echo "FAIL ($check): $*" >&2
    [[ -f "$work/stderr" ]] && tail -20 "$work/stderr" >&2
    exit 1
}

cat >"$HOME/.config/kelvra/config.toml" <<'TOML'
[window]
width = 800
height = 500
title = "Kelvra Input"
[terminal]
shell = "/bin/bash"
TOML
# A quiet bash of known version and settings: bracketed paste is on by default from bash 5.1.
cat >"$HOME/.bashrc" <<'RC'
PS1='$ '
unset PROMPT_COMMAND
RC
export KELVRA_LOG=warn
cd "$work" || fail "no work directory"

"$kelvra" >"$work/stdout" 2>"$work/stderr" &
pid=$!

find_window() {
    wid=$(xdotool search --name '^Kelvra Input$' 2>/dev/null | head -1)
    [[ -n "$wid" ]]
}
wait_for 60 find_window || fail "no window"
xdotool windowfocus --sync "$wid" 2>/dev/null || true

# Types a command line and Return; the shell may still be starting, so the caller polls.
run() {
    xdotool type --delay 20 "$1"
    xdotool key Return
}
file_is() { [[ "$(cat "$1" 2>/dev/null)" == "$2" ]]; }

# The shell reads before the checks start: a marker file appears once typing reaches it.
ready() { file_is "$work/ready" ok; }
for _ in 1 2 3; do
    run "echo ok > $work/ready"
    wait_for 20 ready && break
done
ready || fail "typing did not reach the shell"

case "$check" in
keys)
    # What xterm sends for each press, as cat -v shows it; then the same in application
    # cursor-key mode, where only the unmodified cursor keys change.
    presses=(alt+b ctrl+Right F10 shift+Tab Up F1 ctrl+alt+a Home)
    normal='^[b^[[1;5C^[[21~^[[Z^[[A^[OP^[^A^[[H'
    application='^[b^[[1;5C^[[21~^[[Z^[OA^[OP^[^A^[OH'
    for mode in normal application; do
        out="$work/keys-$mode"
        # The marker is written after the mode is set, so the keys are encoded in it.
        if [[ $mode == application ]]; then
            run "printf '\\e[?1h'; echo ok > $out.go; cat -v > $out; printf '\\e[?1l'"
        else
            run "echo ok > $out.go; cat -v > $out"
        fi
        wait_for 20 file_is "$out.go" ok || fail "$mode: the command did not start"
        sleep 0.5
        for k in "${presses[@]}"; do xdotool key "$k"; done
        xdotool key Return ctrl+d
        want=${!mode}
        wait_for 20 file_is "$out" "$want" || fail "$mode: got '$(cat "$out")', want '$want'"
    done
    ;;
reply)
    # The cursor position report reaches a program that asks for it.
    run "printf '\\e[6n'; read -rs -d R -t 5 r; echo \"\${r#*[}\" > $work/cpr"
    got() { grep -Eq '^[0-9]+;[0-9]+$' "$work/cpr" 2>/dev/null; }
    wait_for 20 got || fail "no cursor position report: '$(cat "$work/cpr" 2>/dev/null)'"
    ;;
paste)
    # Two command lines pasted into bash: inserted as one block, run only by Return.
    printf 'echo one > %s/one\necho two > %s/two\n' "$work" "$work" |
        xclip -selection clipboard -i -loops 1
    xdotool key super+v
    sleep 2
    [[ -e "$work/one" || -e "$work/two" ]] && fail "the paste ran before Return"
    xdotool key Return
    both() { file_is "$work/one" one && file_is "$work/two" two; }
    wait_for 20 both || fail "the pasted lines did not run on Return"
    ;;
title)
    run "printf '\\e]2;%s\\a' 'set by a program'"
    titled() { [[ "$(xdotool getwindowname "$wid")" == "set by a program" ]]; }
    wait_for 20 titled || fail "window title is '$(xdotool getwindowname "$wid")'"
    ;;
cwd)
    # The new tab starts where the shell last reported being (OSC 7 with the prompt), as a
    # user sees it: the file is written before that prompt, so give the prompt time to show.
    mkdir -p "$work/deeper"
    run "cd $work/deeper && echo ok > $work/cd"
    wait_for 20 file_is "$work/cd" ok || fail "cd did not run"
    sleep 1
    xdotool key super+t
    sleep 2
    for _ in 1 2 3; do
        run "pwd > $work/pwd"
        wait_for 20 test -s "$work/pwd" && break
    done
    file_is "$work/pwd" "$work/deeper" || fail "new tab started in '$(cat "$work/pwd")'"
    ;;
vim)
    # vim asks the terminal about itself as it starts; answered, it starts and ends at once.
    run "s=\$(date +%s%N); vim -N -u NONE -i NONE -c q; echo \$(( (\$(date +%s%N) - s) / 1000000 )) > $work/vim-ms"
    wait_for 20 test -s "$work/vim-ms" || fail "vim -c q did not end"
    echo "vim started and ended in $(cat "$work/vim-ms") ms"
    (($(cat "$work/vim-ms") < 2500)) || fail "vim took $(cat "$work/vim-ms") ms to start and end"
    # vim turns on application cursor keys; its arrow keys still move in insert mode.
    run "vim -N -u NONE -i NONE $work/v.txt; echo done > $work/vim"
    sleep 2
    xdotool type --delay 50 "iab"
    xdotool key Left
    xdotool type --delay 50 "X"
    xdotool key Escape
    sleep 0.5
    xdotool type --delay 50 ":wq"
    xdotool key Return
    wait_for 20 file_is "$work/vim" done || fail "vim did not end"
    file_is "$work/v.txt" aXb || fail "vim wrote '$(cat "$work/v.txt")'"
    ;;
htop)
    # A click on a process's row selects it: F9 and Return then end that process, not the one
    # htop selected first. Its row comes from the same htop laid out by tmux at the pane's size.
    sleep 1001 &
    first=$!
    sleep 1002 &
    second=$!
    trap 'kill $first $second 2>/dev/null; e2e_cleanup' EXIT
    run "clear; stty size > $work/size; printf '\\033[41m%40s\\033[0m\\n'"
    wait_for 20 test -s "$work/size" || fail "no pane size"
    read -r rows cols <"$work/size"
    red_box() {
        import -window "$wid" "$work/shot.png" 2>/dev/null &&
            box="$(python3 "$(dirname "$0")/../e2e_select/pixels.py" box "$work/shot.png" red)" &&
            [[ "$box" != none ]] && read -r rx0 ry0 rx1 ry1 _ <<<"$box" && ((rx1 - rx0 > 200))
    }
    wait_for 30 red_box || fail "red measuring row not shown"
    cw=$(((rx1 - rx0) / 40))
    ch=$((ry1 - ry0))
    tmux -L "kelvra-e2e-$$" -f /dev/null new-session -d -x "$cols" -y "$rows" \
        "htop -s PID -p $first,$second"
    sleep 3
    tmux -L "kelvra-e2e-$$" capture-pane -p >"$work/reference"
    tmux -L "kelvra-e2e-$$" kill-server
    line=$(grep -n "^ *$second " "$work/reference" | head -1 | cut -d: -f1)
    [[ -n "$line" ]] || fail "process $second not in htop's reference screen: $(cat "$work/reference")"

    run "htop -s PID -p $first,$second; echo done > $work/htop"
    sleep 3
    [[ -e "$work/htop" ]] && fail "htop ended by itself"
    xdotool mousemove --window "$wid" $((rx0 + 10 * cw + cw / 2)) $((ry0 + (line - 1) * ch + ch / 2))
    sleep 0.3
    xdotool click 1
    sleep 1
    xdotool key F9
    sleep 1
    xdotool key Return
    gone() { ! kill -0 "$second" 2>/dev/null; }
    wait_for 20 gone || fail "the clicked process (row $line) was not the one ended"
    kill -0 "$first" 2>/dev/null || fail "the process htop selected first was ended"
    # F10 quits htop.
    xdotool key F10
    wait_for 20 file_is "$work/htop" done || fail "htop did not quit on F10"
    ;;
*)
    fail "unknown check"
    ;;
esac
echo "PASS $check in ${SECONDS}s"
