#!/usr/bin/env bash
# The engine's life seen from the terminal, with the real engine under Xvfb: a foreign file at the
# old fixed socket path does not stop the assistance, kill -9 of the engine is followed by a
# working suggestion within seconds, and the engine ends with its terminal, also on kill -9.
# Runs inside tests/e2e/with-xvfb. Usage: lifecycle.sh KELVRA (kelvra-ai next to it)
kelvra="$1" shell=/bin/bash
. "$(dirname "$0")/common.sh"

old=/tmp/kelvra-ai.sock
planted=""
if [[ ! -e "$old" ]]; then
    echo squatted >"$old"
    chown nobody "$old" 2>/dev/null || true
    planted=1
fi
cleanup_old() { if [[ -n "$planted" ]]; then rm -f "$old"; fi; }
extra_cleanup() { cleanup_old; }

start_terminal
engine_of() { pgrep -P "$pid" -x kelvra-ai | head -n1; }
engine=$(engine_of || true)
[[ -n "$engine" ]] || { cleanup_old; fail "no engine child of the terminal"; }

type_line "gti status"
expect_overlay "a mistyped command" 1.0
xdotool key Escape
wait_for 10 overlay_gone || fail "Esc did not remove the overlay"
cleanup_old

kill -9 "$engine"
t_kill=$(now)
type_line "gti log"
wait_for 30 overlay_shown || fail "no suggestion after the engine was killed"
echo "suggestion $(elapsed "$t_kill" "$shot_t") s after kill -9 of the engine"
new=$(engine_of || true)
[[ -n "$new" && "$new" != "$engine" ]] || fail "the engine was not restarted"
if [[ -e "/proc/$engine" ]] && ! grep -q "^[^)]*) Z" "/proc/$engine/stat"; then fail "the old engine still runs"; fi
xdotool key Escape

# kill -9 of the terminal leaves no engine.
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
engine_gone() { [[ ! -e /proc/$new ]] || grep -q '^[^)]*) Z' "/proc/$new/stat"; }
wait_for 20 engine_gone || fail "engine outlived its terminal"
echo "ok"
