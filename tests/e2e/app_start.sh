#!/usr/bin/env bash
# Start-up: the first frame drawn on the CPU while the GL driver loads shows the program's output
# as the GL frame of the same screen does (every channel of every pixel within a few steps).
# Usage (under with-xvfb): app_start.sh path/to/kelvra
set -uo pipefail
kelvra="$1"
source "$(dirname "$0")/lib.sh"
e2e_home start
cat > "$HOME/.config/kelvra/config.toml" <<'TOML'
[window]
width = 480
height = 160
title = "Kelvra Start E2E"
[terminal]
shell = "/bin/sh"
TOML
export KELVRA_LOG=debug
# Colours, bold, text and a wide character; no cursor, so that no blink tells frames apart.
cat > "$work/show" <<'SH'
#!/bin/sh
printf '\033[?25l\033[48;2;255;0;255m  \033[m plain \033[1;32mbold green\033[m \033[44;33m on blue \033[m\n'
printf '\033[7m reverse \033[m \033[4munderlined\033[m \344\275\240\345\245\275 ~!@#$%%^&*()\n'
exec sleep 600
SH
chmod +x "$work/show"

"$kelvra" -e "$work/show" >"$work/stdout" 2>"$work/stderr" &
pid=$!
find_window() { wid=$(xdotool search --name '^Kelvra Start E2E$' 2>/dev/null | head -1); [[ -n "$wid" ]]; }
wait_for 60 find_window || fail "no window"

# magenta FILE: the block the program prints first is on the picture.
magenta() {
  convert "$1" -crop 1x1+6+6 +repage txt:- 2>/dev/null | grep -q "(255,0,255"
}
gl_ready() { grep -q "start-up: GL ready" "$work/stderr"; }
# The first picture showing the output, and whether GL had arrived before it was taken.
early_gl=""
for _ in $(seq 1 300); do
  gl_ready && before=1 || before=0
  if import -window "$wid" "$work/early.png" 2>/dev/null && magenta "$work/early.png"; then
    early_gl=$before
    break
  fi
  sleep 0.01
done
[[ -n "$early_gl" ]] || fail "the output never showed"
shown() { grep -q "loop: first frame presented" "$work/stderr"; }
wait_for 60 shown || fail "no GL frame"
sleep 0.5
import -window "$wid" "$work/late.png" 2>/dev/null || fail "no picture of the GL frame"
if ((early_gl)); then
  echo "note: GL was ready before the output showed; both pictures are GL frames"
else
  echo "first picture: a frame drawn on the CPU"
fi
# Pixels differing by more than 2% of the colour distance (about 4 steps in each channel).
diff=$(compare -metric AE -fuzz 2% "$work/early.png" "$work/late.png" null: 2>&1)
[[ "$diff" == 0 ]] || fail "the CPU frame and the GL frame differ in $diff pixels"
echo "ok"
