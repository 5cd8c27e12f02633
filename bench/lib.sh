# What the scripts that run kelvra beside other terminals share (sourced, after `root` and `bin`
# are set): a scratch folder that goes at exit with the terminal under test, a private home
# whose settings give kelvra a 900x540 window (about 100x30 cells, as the others get) and
# /bin/sh, the pixel probe, and how each terminal is launched with a command.

# Sets `work` and `pid`; kills `pid`, if any, and removes `work` at exit.
bench_setup() {  # name for the scratch folder
  work=$(mktemp -d "/tmp/kelvra-$1-XXXXXX")
  pid=""
  trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
  export HOME="$work/home"
  unset XDG_CONFIG_HOME
  mkdir -p "$HOME/.config/kelvra"
  printf '[window]\nwidth = 900\nheight = 540\n[terminal]\nshell = "/bin/sh"\n' \
    >"$HOME/.config/kelvra/config.toml"
  cc -O2 -o "$work/xprobe" "$root/bench/xprobe.c" -lX11 /usr/lib/x86_64-linux-gnu/libXtst.so.6
}

launch() {  # terminal, then the command and its arguments; replaces the shell
  local t=$1
  shift
  case "$t" in
    kelvra) exec "$bin/kelvra" -e "$@" ;;
    xterm) exec xterm -geometry 100x30+0+0 -e "$@" ;;
    st) exec st -g 100x30+0+0 -e "$@" ;;
    alacritty) exec alacritty -o window.dimensions.columns=100 -o window.dimensions.lines=30 \
                 -o window.position.x=0 -o window.position.y=0 -e "$@" ;;
  esac
}
