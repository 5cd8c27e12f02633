#!/usr/bin/env bash
# Start-up alone, as bench/compare.sh measures it (launch to the magenta block the program run
# with -e prints first, read back at pixel (12, 8)), RUNS (5) times per terminal under one
# private Xvfb; for kelvra also the phases from its debug log, in ms after the launch.
# Usage: KELVRA_BIN=build-rel/bin bench/startup.sh [terminal...]   (default: kelvra)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KELVRA_BIN:-$root/build/bin}"
runs="${RUNS:-5}"

if [[ -z "${STARTUP_INNER:-}" ]]; then
  STARTUP_INNER=1 exec "$root/tests/e2e/with-xvfb" -s 1280x1024x24 "$0" "$@"
fi

. "$root/bench/lib.sh"
bench_setup startup
cat >"$work/magenta" <<'SH'
#!/bin/sh
printf '\033[?25l\033[H\033[48;2;255;0;255m%s\033[m' "          "
sleep 3
SH
chmod +x "$work/magenta"

# The phases: the debug log's millisecond timestamps against the launch.
phases() {  # launch time (s.ns), log
  awk -v t0="$1" '
    /start-up: process started/ { n = "process" }
    /start-up: window mapped/ { n = "window" }
    /start-up: fonts ready/ { n = "fonts" }
    /start-up: shell spawned/ { n = "shell" }
    /start-up: first software frame shown/ { n = "soft_frame" }
    /start-up: GL ready/ { n = "gl_ready" }
    /loop: first frame presented/ { n = "gl_frame" }
    n != "" {
      split(substr($2, 1, 12), hms, ":")
      s = hms[1] * 3600 + hms[2] * 60 + hms[3]
      split(t0, a, "."); day = a[1] - a[1] % 86400
      printf " %s=%.0f", n, (day + s - t0) * 1000
      n = ""
    }' "$2"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
terminals=("$@")
((${#terminals[@]})) || terminals=(kelvra)
for t in "${terminals[@]}"; do
  all=()
  for i in $(seq 1 "$runs"); do
    t0=$(date +%s.%N)
    KELVRA_LOG=debug launch "$t" "$work/magenta" >"$work/out" 2>&1 &  # the phases (kelvra)
    pid=$!
    if shown=$("$work/xprobe" wait 12 8); then
      ms=$(awk -v a="$t0" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
    else
      ms="-"
    fi
    sleep 1
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    all+=("$ms")
    line="$t run $i: start_ms=$ms"
    [[ "$t" == kelvra ]] && line+=" |$(TZ=UTC0 phases "$t0" "$work/out")"
    echo "$line"
  done
  echo "$t start_ms: ${all[*]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
