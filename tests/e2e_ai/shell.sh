#!/usr/bin/env bash
# The assistance layer with one shell and a recording stand-in engine, end to end under Xvfb:
# with the shell's integration a failure brings the overlay at once with the exact command line
# and exit code, a success that prints "error" brings nothing, a high-risk action asks first,
# Shift+1 only puts the command on the line, Super+1 shows tab 1 with a suggestion shown.
# Runs inside tests/e2e/with-xvfb. Usage: shell.sh KELVRA FAKE_ENGINE SHELL_INTEGRATION_DIR SHELL
kelvra_src="$1" fake="$2" share="$3" shell="$4"
command -v "$shell" >/dev/null || { echo "SKIP: $shell not installed"; exit 77; }
kelvra=""
. "$(dirname "$0")/common.sh"

# The terminal finds its engine next to itself and the scripts in ../share.
mkdir -p "$tmp/bin" "$tmp/share/kelvra" "$tmp/marks"
cp "$kelvra_src" "$tmp/bin/kelvra"
kelvra="$tmp/bin/kelvra"
ln -s "$share" "$tmp/share/kelvra/shell-integration"
cat >"$tmp/bin/kelvra-ai" <<ENGINE
#!/bin/sh
exec '$fake' --record '$tmp/requests' --touch-dir '$tmp/marks' "\$@"
ENGINE
chmod +x "$tmp/bin/kelvra-ai"

start_terminal
tty_file() { [[ -s "$1" ]]; }
type_line "tty > $tmp/tty1"
wait_for 10 tty_file "$tmp/tty1" || fail "no tty"

# A success whose output says "error" asks nothing.
type_line "echo 'error: fatal: No such file or directory' && touch $tmp/ok1"
wait_for 10 test -e "$tmp/ok1" || fail "the echo did not run"
sleep 1.5
[[ ! -s "$tmp/requests" ]] || fail "a successful command was sent for analysis"
overlay_gone || fail "overlay after a successful command"

# A failure: the request holds the exact line and exit code, the overlay comes at once.
line="date +%s.%N > $tmp/end; ls /nonexistent-kelvra-e2e \"two words\""
type_line "$line"
expect_overlay "a failing ls" 1.0
python3 - "$tmp/requests" "$line" "$shell" <<'PY' || fail "request does not match the command"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
assert len(reqs) == 1, reqs
r = reqs[0]
assert r["command"] == sys.argv[2], r["command"]
assert r["exit_code"] == 2, r["exit_code"]
assert r["shell"] == sys.argv[3].rsplit("/", 1)[-1], r["shell"]
assert "nonexistent-kelvra-e2e" in r["output"], r["output"]
assert r["id"] > 0
PY
xdotool key Escape
wait_for 10 overlay_gone || fail "Esc did not remove the overlay"

# A high-risk action asks in the overlay; Esc cancels, Return runs.
type_line "kelvra_risky"
expect_overlay "an unknown command" 10
xdotool key 1
sleep 1
[[ ! -e "$tmp/marks/risky" ]] || fail "a high-risk action ran on one key"
overlay_shown || fail "the confirmation is not shown"
xdotool key Escape
sleep 0.5
overlay_shown || fail "Esc on the confirmation removed the suggestion"
xdotool key 1
xdotool key Return
wait_for 10 test -e "$tmp/marks/risky" || fail "Return did not run the confirmed action"

# Shift+1 puts the command on the line; only the user's Return runs it.
type_line "kelvra_edit"
expect_overlay "another unknown command" 10
xdotool key shift+1
sleep 1
[[ ! -e "$tmp/marks/edit" ]] || fail "Shift+1 ran the command"
overlay_gone || fail "the overlay stayed after Shift+1"
xdotool key Return
wait_for 10 test -e "$tmp/marks/edit" || fail "the edited command was not on the line"

# Super+1 shows tab 1 even with a suggestion shown in tab 2.
xdotool key super+t
for attempt in 1 2 3 4 5 6; do
    type_line "touch $tmp/ready2"
    wait_for 10 test -e "$tmp/ready2" && break
done
type_line "kelvra_tab"
expect_overlay "a failure in tab 2" 10
xdotool key super+1
sleep 0.5
type_line "tty > $tmp/tty-now"
wait_for 10 tty_file "$tmp/tty-now" || fail "no tty after Super+1"
cmp -s "$tmp/tty1" "$tmp/tty-now" || fail "Super+1 did not show tab 1"
[[ ! -e "$tmp/marks/tab" ]] || fail "Super+1 ran the action"
echo "ok"
