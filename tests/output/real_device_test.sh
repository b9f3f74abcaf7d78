#!/bin/sh
# Plays through a real sound server and checks what was actually heard.
#
#   real_device_test.sh ANALYZER cli|driver|driver-portaudio PROGRAM
#
# PROGRAM is build/trelvo (cli: `-L 00:00:03 -i 300+10/50`, a binaural voice
# on a 300 Hz carrier beating at 10 Hz, half of full scale) or the test
# driver output_play_tone (driver: `3 305 295`; driver-portaudio: the same
# through PortAudio, where the driver otherwise plays through the system's
# choice, PulseAudio); either plays 3 s of 305 Hz left and 295 Hz right in
# real time on the default sound device.  The test
#   1. runs it with no sound server reachable: status 1, one clear
#      "Can't open audio device: " line, no hang;
#   2. runs it against a private PulseAudio server (scripts/test-sound-server)
#      while recording the sink's monitor, and checks both ears' frequency,
#      the level, the length of the sound and the real-time pacing, and
#      that the driver played through the backend it should;
#   3. kills the server in the middle of a longer run: the player must end
#      with status 1 and an "Audio device stopped" line instead of waiting;
#      before that, the server's sink must not have been asked to run at a
#      latency below 50 ms (a few ms makes the server wake all the time);
#   4. stops the server (SIGSTOP) in the middle of a longer run: the
#      libraries wait for its answer forever, yet the player must end, with
#      status 1 and the same line;
#   5. (not through PortAudio, which waits 30 s on each of its connections)
#      stops the server before the player starts: status 1 and a "Can't
#      open audio device: " line within a bound, no fallback that waits on
#      the same server again.
# Every wait is bounded.  Exit status 0 passes, 77 skips (no PulseAudio).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = --inside ]; then
  # Step 2, run by test-sound-server with the private server up.
  shift
  analyzer=$1 work=$2
  shift 2
  # A short recording latency, and SIGINT to end it, keep parec from losing
  # the start and the end of what it heard.  The file exists before parec
  # starts: the wait below must not race the background job's redirection.
  : >"$work/capture.raw"
  parec --latency-msec=20 --device="$TRELVO_TEST_SINK.monitor" --raw \
    --format=s16le --rate=44100 --channels=2 \
    >>"$work/capture.raw" 2>"$work/parec.err" &
  recorder=$!
  # The first recording from a fresh server can start late: play only once
  # half a second has really been recorded (at most 10 s of waiting).
  i=0
  while [ "$(wc -c <"$work/capture.raw")" -lt 88200 ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  started=$(date +%s%N)
  timeout 30 "$@" </dev/null >"$work/play.out" 2>"$work/play.err"
  status=$?
  ended=$(date +%s%N)
  sleep 1  # the monitor lags the sink a little
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  if [ $status -ne 0 ]; then
    echo "FAIL: the player ended with status $status:" >&2
    cat "$work/play.err" >&2
    exit 1
  fi
  if [ -n "$TRELVO_EXPECT_BACKEND" ] &&
     ! grep -qx "played through $TRELVO_EXPECT_BACKEND" "$work/play.out"; then
    echo "FAIL: not played through $TRELVO_EXPECT_BACKEND: $(cat "$work/play.out")" >&2
    exit 1
  fi
  wall_ms=$(( (ended - started) / 1000000 ))
  reference=""
  [ -s "$work/reference.raw" ] && reference="$work/reference.raw"
  # shellcheck disable=SC2046,SC2086
  set -- $("$analyzer" "$work/capture.raw" 44100 $reference) "" ""
  echo "heard: ${1}s, left ${2} Hz, right ${3} Hz, RMS ${4}/${5}; took ${wall_ms} ms; longest silence in the first 100 ms ${6} frames${7:+; $7 of $8 frames exact}"
  awk -v s="$1" -v l="$2" -v r="$3" -v lr="$4" -v rr="$5" -v ms="$wall_ms" \
      -v gap="$6" -v same="$7" -v total="$8" '
    function fail(what) { print "FAIL: " what > "/dev/stderr"; bad = 1 }
    BEGIN {
      # The monitor may drop a millisecond or two at the start.
      if (s < 2.98 || s > 3.02) fail("sound lasted " s " s, not 3 s")
      if (l < 304 || l > 306) fail("left ear at " l " Hz, not 305")
      if (r < 294 || r > 296) fail("right ear at " r " Hz, not 295")
      # Half of full scale is an RMS of about 11585.
      if (lr < 9500 || lr > 13500 || rr < 9500 || rr > 13500)
        fail("level " lr "/" rr ", not about 11585")
      # Real-time pacing: 3 s of audio cannot be played in much less, and
      # start-up plus the drain at the end must stay modest.
      if (ms < 2700 || ms > 9000) fail("playing took " ms " ms")
      # The sound starts whole: no underrun while the stream starts (a
      # tone crosses 0 in one ear at a time, for a frame at most).
      if (gap > 4) fail("a gap of " gap " silent frames in the first 100 ms")
      # Every frame played arrives unchanged, in place: no byte lost,
      # doubled or misaligned where the device crosses between buffers.
      if (total != "" && same != total)
        fail("only " same " of " total " frames arrived exactly")
      exit bad
    }'
  verdict=$?
  if [ $verdict -ne 0 ]; then
    keep=${TMPDIR:-/tmp}/trelvo-real-device-capture.raw
    cp "$work/capture.raw" "$keep" && echo "capture kept in $keep" >&2
  fi
  exit $verdict
fi

if [ "${1:-}" = --inside-kill ]; then
  # Step 3: the server dies while the player plays.
  shift
  work=$1
  shift
  timeout 60 "$@" </dev/null >"$work/kill.out" 2>"$work/kill.err" &
  player=$!
  sleep 2
  # First, what the server runs its sink at while the player plays.  The
  # only other stream (the silence, with a 2 s buffer) asks for far more, so
  # a small figure is the player's asking: a stream whose buffer settings
  # ask for the smallest latency keeps the server waking every half
  # millisecond for as long as it plays.
  sink_us=$(pactl list sinks | sed -n 's/.*configured \([0-9]*\) usec.*/\1/p' |
            head -n 1)
  kill -9 "$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
  wait "$player"
  status=$?
  if [ $status -ne 1 ] || ! grep -q '^Audio device stopped' "$work/kill.err"; then
    echo "FAIL: after the server died the player ended with status $status:" >&2
    cat "$work/kill.err" >&2
    exit 1
  fi
  echo "server killed: $(grep '^Audio device stopped' "$work/kill.err")"
  echo "sink latency while playing: ${sink_us:-?} us"
  if [ "${sink_us:-0}" -lt 50000 ]; then
    echo "FAIL: the player made the server run its sink at ${sink_us:-?} us" >&2
    exit 1
  fi
  exit 0
fi

if [ "${1:-}" = --inside-freeze ]; then
  # Step 4: the server stops answering while the player plays.  The bound
  # is generous: this checks that the player ends at all, not how fast.
  shift
  work=$1
  shift
  server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
  timeout 60 "$@" </dev/null >"$work/freeze.out" 2>"$work/freeze.err" &
  player=$!
  sleep 2
  kill -STOP "$server"
  started=$(date +%s)
  i=0
  while kill -0 "$player" 2>/dev/null && [ $i -lt 200 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  ended=$(date +%s)
  if kill -0 "$player" 2>/dev/null; then
    kill -9 "$player" 2>/dev/null
    kill -CONT "$server"
    wait "$player"
    echo "FAIL: 20 s after the server stopped the player still ran:" >&2
    cat "$work/freeze.err" >&2
    exit 1
  fi
  wait "$player"
  status=$?
  kill -CONT "$server"
  if [ $status -ne 1 ] || ! grep -q '^Audio device stopped' "$work/freeze.err"; then
    echo "FAIL: after the server stopped the player ended with status $status:" >&2
    cat "$work/freeze.err" >&2
    exit 1
  fi
  echo "server stopped: ended after $((ended - started)) s," \
    "$(grep '^Audio device stopped' "$work/freeze.err")"
  exit 0
fi

if [ "${1:-}" = --inside-frozen-open ]; then
  # Step 5: the server is stopped before the player starts.
  shift
  work=$1
  shift
  server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
  kill -STOP "$server"
  started=$(date +%s)
  timeout -k 1 20 "$@" </dev/null >"$work/frozen.out" 2>"$work/frozen.err"
  status=$?
  ended=$(date +%s)
  kill -CONT "$server"
  first=$(head -n 1 "$work/frozen.err")
  case "$first" in
    "Can't open audio device: "*) ;;
    *) echo "FAIL: with the server stopped the first line was: $first" >&2
       exit 1 ;;
  esac
  if [ $status -ne 1 ]; then
    echo "FAIL: with the server stopped the status was $status" >&2
    exit 1
  fi
  echo "server stopped at the start: ended after $((ended - started)) s, $first"
  exit 0
fi

if [ $# -ne 3 ]; then
  echo "usage: $0 ANALYZER cli|driver|driver-portaudio PROGRAM" >&2
  exit 2
fi
analyzer=$1 kind=$2 program=$3
# The backend the driver must report: PulseAudio wherever a server answers.
case "$kind" in
  driver) TRELVO_EXPECT_BACKEND=pulse ;;
  driver-portaudio) TRELVO_EXPECT_BACKEND=portaudio ;;
  *) TRELVO_EXPECT_BACKEND="" ;;
esac
export TRELVO_EXPECT_BACKEND
# $1: seconds to play (two digits).
player() {
  case "$kind" in
    cli) echo "$program -L 00:00:$1 -i 300+10/50" ;;
    # The driver also writes what it plays, for a sample-exact comparison.
    driver) echo "$program $1 305 295 $work/reference.raw" ;;
    driver-portaudio) echo "$program --portaudio $1 305 295 $work/reference.raw" ;;
  esac
}
command -v pulseaudio >/dev/null 2>&1 || { echo "SKIP: no pulseaudio"; exit 77; }
work=$(mktemp -d /tmp/trelvo-device-test-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

# 1. No server: a runtime folder where nothing listens.  The player falls
# back to PortAudio, whose enumeration of ALSA's plugins leaves allocations
# of libraries it unloads again: in a sanitizer build, no leak check here.
mkdir -m 700 "$work/empty-run"
# shellcheck disable=SC2046
env -u PULSE_SERVER XDG_RUNTIME_DIR="$work/empty-run" HOME="$work" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  timeout 20 $(player 03) </dev/null >"$work/none.out" 2>"$work/none.err"
status=$?
first=$(head -n 1 "$work/none.err")
case "$first" in
  "Can't open audio device: "*) ;;
  *) echo "FAIL: without a server the first line was: $first" >&2; exit 1 ;;
esac
if [ $status -ne 1 ]; then
  echo "FAIL: without a server the status was $status" >&2
  exit 1
fi
echo "no server: $first"

# 2. Play and record.
rm -f "$work/reference.raw"
# shellcheck disable=SC2046
"$root/scripts/test-sound-server" run "$0" --inside "$analyzer" "$work" \
  $(player 03) || exit $?

# 3. Kill the server in the middle of a 20 s run.
# shellcheck disable=SC2046
"$root/scripts/test-sound-server" run "$0" --inside-kill "$work" \
  $(player 20) || exit $?

# 4. Stop the server in the middle of a 20 s run.
# shellcheck disable=SC2046
"$root/scripts/test-sound-server" run "$0" --inside-freeze "$work" \
  $(player 20) || exit $?
# 5. Stop the server before the player starts.
if [ "$kind" != driver-portaudio ]; then
  # shellcheck disable=SC2046
  "$root/scripts/test-sound-server" run "$0" --inside-frozen-open "$work" \
    $(player 03) || exit $?
fi
echo "real-device test passed"
