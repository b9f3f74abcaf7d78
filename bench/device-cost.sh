#!/bin/sh
# What real-time playback costs, side by side with SoX's `play` of the same
# tones: CPU while playing, peak resident memory, connections made to the
# sound server, time from start to the stream on the server and to the
# first queued block, stop latency after Ctrl-C; and the sound server's own
# CPU while each plays.
#
#   bench/device-cost.sh [BUILD_DIR]      (default: build)
#
# Three players: trelvo as installed (the PulseAudio backend wherever a
# server answers), trelvo through PortAudio (the backend of machines with no
# server, run by the start-up timer), and `play`.  A player that is missing
# is skipped.  Plays through a private PulseAudio server
# (scripts/test-sound-server), so the figures are the same on a machine
# without a sound card; set TRELVO_OWN_DEVICE=1 to use this machine's own
# server instead.  Targets for trelvo: CPU <= 0.3 % of one core, peak RSS
# <= 12 MB, first block <= 50 ms, one connection to the server, stop <= one
# block plus the queued audio (185 ms + 8 x 185 ms).  A benchmark, not a
# test: it exits 0 once trelvo has played.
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
for tool in /usr/bin/time pactl python3; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "device-cost: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d /tmp/trelvo-bench-XXXXXX)
watcher=""
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT

# One binaural voice of 205/195 Hz with pink noise, as a plain session has.
tones="200+10/25 pink/10"
seconds=30
# $1: seconds.  The same tones for each player.
command_of() {
  case "$player" in
    pulse) echo "$trelvo -Q -L 00:00:$1 -i $tones" ;;
    portaudio) echo "$timer --portaudio -Q -L 00:00:$1 -i $tones" ;;
    # At 44.1 kHz like trelvo (SoX's null input is 48 kHz unless told), with
    # one noise generator for both ears: mono noise, copied to two channels,
    # the tones averaged in; the noise at the RMS of trelvo's pink/10 (as
    # bench/side_by_side.py measures it) and the tones at a quarter.
    play) echo "play -q -r 44100 -c 1 -n synth $1 pinknoise vol 0.28 remix 1 1 synth $1 sine mix 205 sine mix 195 vol 0.5" ;;
  esac
}
players="pulse portaudio"
if command -v play >/dev/null 2>&1; then players="$players play"
else echo "play (SoX) not installed: skipped"
fi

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

# Writes the server's events, each after the time it arrived in ns, to $1,
# until stopped (the watcher's pid is in $watcher).
watch_server() {
  python3 -u -c '
import signal, subprocess, sys, time
events = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True)
def stop(*_):
    events.terminate()
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
for line in events.stdout:
    print(time.time_ns(), line, end="", flush=True)
' >"$1" &
  watcher=$!
  sleep 0.5  # connected before anything is measured
}
stop_watching() {
  sleep 0.3  # the last events arrive
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  watcher=""
}

# Results go to $work/$player as "name value" lines.
note() { echo "$1 $2" >>"$work/$player"; }

# A whole run of $seconds s: CPU of the whole run and of steady playing,
# peak memory, connections and streams opened.
measure_run() {
  watch_server "$work/events"
  # shellcheck disable=SC2046
  /usr/bin/time -f "%U %S %M" -o "$work/time" \
    $(command_of $seconds) </dev/null >/dev/null 2>"$work/$player.err" &
  timed=$!
  sleep 0.2
  pid=$(pgrep -P $timed | head -n 1)
  sleep 4.8
  a=$(cpu_ns "$pid")
  [ -n "$server" ] && sa=$(cpu_ns "$server")
  sleep 20
  b=$(cpu_ns "$pid")
  [ -n "$server" ] && sb=$(cpu_ns "$server") &&
    note server "$(awk -v d=$((sb - sa)) 'BEGIN { printf "%.3f", d / 20e9 * 100 }')"
  wait $timed
  stop_watching
  read -r user sys rss_kb <"$work/time"
  note cpu "$(awk -v u="$user" -v s="$sys" -v n=$seconds \
    'BEGIN { printf "%.3f", (u + s) / n * 100 }')"
  note steady "$(awk -v d=$((b - a)) 'BEGIN { printf "%.3f", d / 20e9 * 100 }')"
  note rss "$(awk -v m="$rss_kb" 'BEGIN { printf "%.1f", m / 1024 }')"
  note connections "$(grep -c "'new' on client" "$work/events")"
  note streams "$(grep -c "'new' on sink-input" "$work/events")"
}

# Median of 5 starts: from the start to the first stream on the server, and
# (trelvo) to the first block queued.
measure_start() {
  for _ in 1 2 3 4 5; do
    watch_server "$work/events"
    t0=$(date +%s%N)
    # shellcheck disable=SC2046,SC2091
    $(command_of 01) </dev/null >/dev/null 2>"$work/start.err"
    stop_watching
    awk -v t0="$t0" '/'"'new' on sink-input"'/ {
      printf "%.1f\n", ($1 - t0) / 1e6; exit }' "$work/events" >>"$work/stream"
    sed -n 's/.*first block queued at \([0-9.]*\) ms.*/\1/p' \
      "$work/start.err" >>"$work/queued"
  done
  note stream_ms "$(sort -n "$work/stream" | awk 'NR == 3')"
  [ -s "$work/queued" ] &&
    note queued_ms "$(sort -n "$work/queued" | awk 'NR == 3')"
  rm -f "$work/stream" "$work/queued"
  if [ "$player" = pulse ]; then
    # The timer of the installed choice, for the first block.
    # shellcheck disable=SC2086
    for _ in 1 2 3 4 5; do
      "$timer" -Q -L 00:00:01 -i $tones </dev/null 2>&1 >/dev/null |
        sed -n 's/.*first block queued at \([0-9.]*\) ms.*/\1/p'
    done | sort -n | awk 'NR == 3 { print "queued_ms", $1 }' >>"$work/$player"
  fi
}

# Median of 5 stops after 2 s of playing.
measure_stop() {
  for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2046,SC2091
    $(command_of 59) </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep 2
    t0=$(date +%s%N)
    kill -INT $pid
    wait $pid
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
  done | sort -n | awk 'NR == 3 { print "stop_ms", $1 }' >>"$work/$player"
}

# The sound server's own CPU while each player plays: a stream's buffer
# settings decide how often the server wakes.  Its cost with only the
# silence that test-sound-server plays is the baseline.
server=$(cat "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/pid" 2>/dev/null)
if [ -n "$server" ] && [ -r "/proc/$server/task" ]; then
  sa=$(cpu_ns "$server")
  sleep 10
  sb=$(cpu_ns "$server")
  idle_server=$(awk -v d=$((sb - sa)) 'BEGIN { printf "%.3f", d / 10e9 * 100 }')
else
  server=""
  idle_server="-"
fi

for player in $players; do
  : >"$work/$player"
  echo "measuring $player: $(command_of $seconds)"
  measure_run
  measure_start
  measure_stop
done

# A table: one row per figure, one column per player, the target, and
# trelvo's figure as a multiple of play's.
echo "sound server with no player: $idle_server % of a core"
awk -v players="$players" -v dir="$work" '
function value(p, k) { return (p SUBSEP k) in v ? v[p, k] : "-" }
BEGIN {
  n = split(players, p, " ")
  for (i = 1; i <= n; i++) {
    file = dir "/" p[i]
    while ((getline line < file) > 0) { split(line, f, " "); v[p[i], f[1]] = f[2] }
  }
  split("cpu steady server rss connections streams stream_ms queued_ms stop_ms", key, " ")
  label["cpu"] = "CPU, whole run (% of a core)"
  label["steady"] = "CPU, steady 5-25 s (% of a core)"
  label["server"] = "server CPU, steady (% of a core)"
  label["rss"] = "peak resident memory (MB)"
  label["connections"] = "connections to the server"
  label["streams"] = "streams on the server"
  label["stream_ms"] = "start to stream on server (ms)"
  label["queued_ms"] = "start of main to first block (ms)"
  label["stop_ms"] = "Ctrl-C to exit (ms)"
  target["cpu"] = 0.3; target["steady"] = 0.3; target["rss"] = 12
  target["connections"] = 1; target["queued_ms"] = 50
  target["stop_ms"] = 185 + 8 * 185
  printf "%-35s", ""
  for (i = 1; i <= n; i++) printf "%11s", p[i]
  printf "%9s %-5s %s\n", "target", "", "pulse/play"
  for (k = 1; k <= 9; k++) {
    name = key[k]
    printf "%-35s", label[name]
    for (i = 1; i <= n; i++) printf "%11s", value(p[i], name)
    mine = value("pulse", name)
    if (name in target) {
      printf "%9s %-5s", target[name], mine == "-" ? "" : mine + 0 <= target[name] ? "ok" : "OVER"
    } else {
      printf "%9s %-5s", "", ""
    }
    peer = value("play", name)
    if (mine != "-" && peer != "-" && peer + 0 > 0) printf " %.2f", mine / peer
    printf "\n"
  }
}'
exit 0
