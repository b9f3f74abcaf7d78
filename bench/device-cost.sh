#!/bin/sh
# What real-time playback costs: CPU while playing, time from start to the
# first queued block, stop latency after Ctrl-C, peak resident memory.
#
#   bench/device-cost.sh [BUILD_DIR]      (default: build)
#
# Plays through a private PulseAudio server (scripts/test-sound-server), so
# the figures are the same on a machine without a sound card.  Set
# TRELVO_OWN_DEVICE=1 to use this machine's own default device instead.
# Targets: CPU <= 0.3 % of one core, first block <= 50 ms, stop <= one block
# plus the queued audio (185 ms + 8 x 185 ms), peak RSS <= 12 MB.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case "$build" in /*) ;; *) build=$(pwd)/$build ;; esac

if [ -z "${TRELVO_INSIDE:-}" ] && [ -z "${TRELVO_OWN_DEVICE:-}" ]; then
  TRELVO_INSIDE=1 exec "$root/scripts/test-sound-server" run "$0" "$build"
fi

trelvo=$build/trelvo
timer=$build/tests/output/output_startup_timer
for f in "$trelvo" "$timer"; do
  [ -x "$f" ] || { echo "device-cost: $f is missing; build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "device-cost: needs GNU time (/usr/bin/time)" >&2; exit 1; }
work=$(mktemp -d /tmp/trelvo-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One binaural voice with pink noise, as a plain session would have.
tones="200+10/25 pink/10"

# CPU time of every thread of a process so far, in ns (the scheduler's own
# count, finer than the 10 ms ticks of user and system time).
cpu_ns() {
  total=0
  for task in /proc/"$1"/task/*; do
    run=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || run=0
    total=$((total + ${run:-0}))
  done
  echo $total
}

echo "== CPU and memory over 30 s of real-time playback"
/usr/bin/time -f "%U %S %M %e" -o "$work/time" \
  "$trelvo" -Q -L 00:00:30 -i $tones </dev/null 2>"$work/play.err" &
sleep 0.2
pid=$(pgrep -P $! -x trelvo || echo $!)
sleep 4.8
a=$(cpu_ns "$pid")
anon_kb=$(awk '/^RssAnon/ { print $2 }' /proc/"$pid"/status)
sleep 20
b=$(cpu_ns "$pid")
wait
read -r user sys rss_kb elapsed <"$work/time"
awk -v u="$user" -v s="$sys" -v m="$rss_kb" -v e="$elapsed" \
    -v steady="$(( (b - a) / 1000 ))" -v anon="$anon_kb" 'BEGIN {
  cpu = (u + s) / 30 * 100
  printf "whole run: user %.2f s + system %.2f s over %.1f s: %.3f %% of one core (target <= 0.3 %%) %s\n",
         u, s, e, cpu, cpu <= 0.3 ? "ok" : "OVER"
  printf "steady playing (5 s to 25 s): %.3f %% of one core\n", steady / 20e6 * 100
  printf "peak resident memory: %.1f MB (target <= 12 MB) %s; of it private (heap, stacks): %.1f MB\n",
         m / 1024, m / 1024 <= 12 ? "ok" : "OVER", anon / 1024
}'

echo "== Start to first queued block (median of 5)"
for i in 1 2 3 4 5; do
  "$timer" -Q -L 00:00:01 -i $tones </dev/null 2>&1 >/dev/null |
    sed -n 's/.*first block queued at \([0-9.]*\) ms.*/\1/p'
done | sort -n | awk '{ v[NR] = $1 } END {
  printf "first block queued %.1f ms after start (target <= 50 ms) %s; runs: ",
         v[3], v[3] <= 50 ? "ok" : "OVER"
  for (i = 1; i <= NR; i++) printf "%s ", v[i]; print ""
}'

echo "== Stop latency after Ctrl-C (median of 5, after 2 s of playing)"
for i in 1 2 3 4 5; do
  "$trelvo" -Q -i $tones </dev/null 2>/dev/null &
  pid=$!
  sleep 2
  t0=$(date +%s%N)
  kill -INT $pid
  wait $pid
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
done | sort -n | awk '{ v[NR] = $1 } END {
  printf "stopped %d ms after Ctrl-C (target <= %d ms) %s; runs: ",
         v[3], 185 + 8 * 185, v[3] <= 185 + 8 * 185 ? "ok" : "OVER"
  for (i = 1; i <= NR; i++) printf "%s ", v[i]; print ""
}'
