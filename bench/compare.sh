#!/usr/bin/env bash
# kelvra beside the other terminals installed here (xterm, st, alacritty), one after the other
# under the same private Xvfb, each in a 100x30-cell-ish window at the screen's top-left:
#   cat     seconds to cat each of four workloads (plain ASCII, SGR-heavy colour, UTF-8 with
#           CJK, alternate-screen random positioning; 4 MB each), up to the terminal's answer
#           to a cursor position request sent after the file, so that what it buffered counts;
#   idle    CPU of the terminal with one idle shell over IDLE_SECONDS (10);
#   start   launch to the first frame showing the program's first output (a magenta block);
#   memory  peak resident set (VmHWM) after the workloads;
#   latency key (XTest) to the pixel it changes, median and 95th percentile of KEYS (100), on
#           an otherwise empty screen and on a screen full of coloured `ls`-like text (full).
# Each cat runs ROUNDS (1) times and the median is shown: on a busy machine the spread is wide.
# The load average before and after is printed with the table.
# Usage: KELVRA_BIN=build-rel/bin bench/compare.sh [terminal...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${KELVRA_BIN:-$root/build/bin}"
idle_seconds="${IDLE_SECONDS:-10}"
keys="${KEYS:-100}"
rounds="${ROUNDS:-1}"

if [[ -z "${COMPARE_INNER:-}" ]]; then
  COMPARE_INNER=1 exec "$root/tests/e2e/with-xvfb" -s 1280x1024x24 "$0" "$@"
fi

. "$root/bench/lib.sh"
bench_setup compare

# The workloads, deterministic.
python3 - "$work" "${WORKLOAD_MB:-4}" <<'PY'
import random, sys
d = sys.argv[1]
size = int(sys.argv[2]) << 20
def write(name, gen):
    r = random.Random(name)
    out = []
    n = 0
    while n < size:
        s = gen(r)
        out.append(s)
        n += len(s.encode())
    open(f"{d}/{name}", "w").write("".join(out))
write("plain", lambda r: "".join(chr(r.randint(0x21, 0x7e)) for _ in range(r.randint(20, 80))) + "\r\n")
def sgr(r):
    words = []
    for _ in range(8):
        c = r.randint(0, 3)
        if c == 0: words.append(f"\x1b[38;5;{r.randint(0,255)}m")
        elif c == 1: words.append(f"\x1b[38;2;{r.randint(0,255)};{r.randint(0,255)};{r.randint(0,255)}m")
        elif c == 2: words.append(f"\x1b[1;48;5;{r.randint(0,255)}m")
        else: words.append(f"\x1b[0;4;48;2;{r.randint(0,255)};{r.randint(0,255)};{r.randint(0,255)}m")
        words.append("".join(chr(r.randint(97, 122)) for _ in range(r.randint(2, 7))) + " ")
    return "".join(words) + "\x1b[0m\r\n"
write("sgr", sgr)
def cjk(r):
    s = []
    for _ in range(r.randint(10, 35)):
        k = r.randint(0, 2)
        s.append(chr(r.randint(0x4e00, 0x9fa5)) if k == 0 else chr(r.randint(0xe0, 0x17f)) if k == 1 else chr(r.randint(0x61, 0x7a)))
    return "".join(s) + "\r\n"
write("utf8", cjk)
def alt(r):
    return f"\x1b[{r.randint(1,30)};{r.randint(1,90)}H" + "".join(chr(r.randint(0x21, 0x7e)) for _ in range(r.randint(1, 10)))
open(f"{d}/alt", "w").write("\x1b[?1049h" + "".join(alt(random.Random(i)) for i in range(size // 12)) + "\x1b[?1049l")
PY

# Runs inside the terminal: cats the file, then waits for the answer to a cursor position
# request, which comes only once everything before it was read. The clock starts a second after
# the program does, so that its start-up (measured on its own below) is not counted as output.
cat >"$work/catrun" <<'SH'
#!/bin/bash
stty raw -echo
sleep 1
t0=$(date +%s.%N)
cat "$1"
printf '\033[6n'
IFS= read -r -d R _
t1=$(date +%s.%N)
stty sane
echo "$t0 $t1" >"$2"
sleep 5  # the terminal stays for its memory to be read
SH
# Shows a magenta block at the top-left, then toggles it on every key; with "full", over a
# screen of coloured text.
cat >"$work/toggle" <<'SH'
#!/bin/bash
stty raw -echo
if [[ "${1:-}" == full ]]; then
  for i in $(seq 1 80); do
    printf '\033[1;34mdirectory_%d\033[m  \033[32mscript_%d.sh\033[m -rw-r--r-- 1 user user %d Dec 16 12:00 %s\r\n' \
      "$i" "$i" $((1000 + i * 37)) "word word word word word word word word word word word word"
  done
fi
on=1
printf '\033[?25l\033[H\033[48;2;255;0;255m%s\033[m' "          "
while IFS= read -r -n1 _; do
  if ((on)); then printf '\033[H%s' "          "; on=0
  else printf '\033[H\033[48;2;255;0;255m%s\033[m' "          "; on=1; fi
done
SH
chmod +x "$work/catrun" "$work/toggle"

stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=""; }
# Median and 95th percentile in ms of KEYS keys on the block.
latency() {
  "$work/xprobe" keys 12 8 "$keys" | sort -n |
    awk '{ a[NR] = $1 } END { if (NR) printf "%.2f %.2f", a[int((NR + 1) / 2)], a[int(NR * 0.95 + 0.5)]; else print "- -" }'
}
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

terminals=("$@")
if ((${#terminals[@]} == 0)); then
  terminals=(kelvra)
  for t in xterm st alacritty; do command -v "$t" >/dev/null && terminals+=("$t"); done
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %7s %7s %7s %7s %7s %8s %8s %8s %8s %8s %8s\n' terminal plain sgr utf8 alt idle% start_ms \
  peak_MB lat_p50 lat_p95 full_p50 full_p95
for t in "${terminals[@]}"; do
  row=()
  peak=0
  for w in plain sgr utf8 alt; do
    times=()
    for _ in $(seq 1 "$rounds"); do
      rm -f "$work/result"
      launch "$t" "$work/catrun" "$work/$w" "$work/result" >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 1 600); do [[ -s "$work/result" ]] && break; sleep 0.1; done
      p=$(peak_kb "$pid"); ((p > peak)) && peak=$p
      [[ -s "$work/result" ]] && times+=("$(awk '{printf "%.2f", $2 - $1}' "$work/result")")
      stop
    done
    if ((${#times[@]} > 0)); then
      row+=("$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')")
    else
      row+=("-")
    fi
  done

  # Start-up, then idle and latency in the same window.
  t0=$(date +%s.%N)
  launch "$t" "$work/toggle" >/dev/null 2>&1 &
  pid=$!
  if shown=$("$work/xprobe" wait 12 8); then
    start=$(awk -v a="$t0" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  else
    start="-"
  fi
  sleep 3
  hz=$(getconf CLK_TCK)
  ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
  c0=$(ticks); s0=$(date +%s.%N)
  sleep "$idle_seconds"
  c1=$(ticks); s1=$(date +%s.%N)
  idle=$(awk -v a="$c0" -v b="$c1" -v s="$s0" -v e="$s1" -v hz="$hz" \
    'BEGIN { printf "%.1f", 100 * (b - a) / hz / (e - s) }')
  xdotool mousemove 40 40  # the focus follows the pointer without a window manager
  lat=$(latency)
  p=$(peak_kb "$pid"); ((p > peak)) && peak=$p
  stop
  # Again over a full screen, where a terminal that redraws more than the change pays for it.
  launch "$t" "$work/toggle" full >/dev/null 2>&1 &
  pid=$!
  full="- -"
  if "$work/xprobe" wait 12 8 >/dev/null; then
    sleep 2
    xdotool mousemove 40 40
    full=$(latency)
  fi
  stop
  printf '%-10s %7s %7s %7s %7s %7s %8s %8s %8s %8s %8s %8s\n' "$t" "${row[@]}" "$idle" "$start" \
    "$((peak / 1024))" $lat $full
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
