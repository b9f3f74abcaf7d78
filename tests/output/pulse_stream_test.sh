#!/bin/sh
# What the desktop sees of the player's PulseAudio stream, read back with
# pactl from a private server (scripts/test-sound-server):
#
#   pulse_stream_test.sh PROBE TRELVO RUNS
#
#   1. PROBE (output_stream_probe) checks the stream's properties, its
#      volume and title as the player sets them, and the mixer's volume
#      reaching the player;
#   2. TRELVO playing a sequence file names the stream after the file's
#      first "##" comment, or after the file when it has none;
#   3. TRELVO with --fade-out stopped by Ctrl-C fades out without a click,
#      as recorded from the sink's monitor;
#   4. RUNS (output_play_runs) plays three runs in one process, each faded
#      in and stopped by a fade, as the dialog's pause and seek do: every
#      run fades in and out, not only the first;
#   5. RUNS again, with a fade of a second and nobody recording, so the sink
#      runs at its own long latency: the close waits for the end of the ramp
#      to be heard and then ends the run (status 0, not the watchdog's 1).
# Every wait is bounded.  Exit status 0 passes, 77 skips (no PulseAudio).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = --inside ]; then
  shift
  probe=$1 trelvo=$2 runs=$3 work=$4
  timeout 60 "$probe" || exit 1

  # Records the sink's monitor into $1 until stop_recording, from once the
  # recording runs (half a second in; at most 10 s of waiting).  The file is
  # made first, so that the wait does not race the recorder's redirection.
  record_monitor() {
    : >"$1"
    parec --latency-msec=20 --device="$TRELVO_TEST_SINK.monitor" --raw \
      --format=s16le --rate=44100 --channels=2 >>"$1" 2>/dev/null &
    recorder=$!
    i=0
    while [ "$(wc -c <"$1")" -lt 88200 ] && [ $i -lt 100 ]; do
      sleep 0.1
      i=$((i + 1))
    done
  }
  # A second more, for what the server still plays, then the end.
  stop_recording() {
    sleep 1
    kill -INT "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
  }

  # $1: the file; $2: the name the stream must carry.
  named_after() {
    timeout 30 "$trelvo" -Q -L 00:00:03 "$1" </dev/null >/dev/null 2>"$work/err" &
    player=$!
    i=0 found=""
    while [ $i -lt 50 ] && [ -z "$found" ]; do
      sleep 0.1
      found=$(pactl list sink-inputs 2>/dev/null |
              grep -F "media.name = \"$2\"")
      i=$((i + 1))
    done
    wait "$player"
    status=$?
    if [ -z "$found" ] || [ $status -ne 0 ]; then
      echo "FAIL: playing $1 (status $status) showed no stream named \"$2\":" >&2
      pactl list sink-inputs | grep -E "media.name|application.name" >&2
      cat "$work/err" >&2
      exit 1
    fi
    echo "ok: $(basename "$1") plays as \"$2\""
  }
  printf '# A plain comment comes first\n\n##   Evening calm  \n## Not this one\nalpha: 200+10/40\n00:00 alpha\n' \
    >"$work/evening.trv"
  printf '# No title here\nalpha: 200+10/40\n00:00 alpha\n' >"$work/untitled.trv"
  named_after "$work/evening.trv" "Evening calm"
  named_after "$work/untitled.trv" "untitled.trv"

  # 3. Ctrl-C with --fade-out: the seam where the fade starts must be as
  # smooth as the tone, and so must the ramp and its end.
  record_monitor "$work/fade.raw"
  timeout 30 "$trelvo" -Q --fade-out 0.08 -i 300+10/50 </dev/null \
    >/dev/null 2>"$work/err" &
  player=$!
  sleep 2
  kill -INT "$player"
  wait "$player"
  status=$?
  stop_recording
  [ $status -eq 0 ] || { echo "FAIL: the faded stop ended with status $status" >&2; exit 1; }
  python3 - "$work/fade.raw" <<'PY' || exit 1
import struct, sys
data = open(sys.argv[1], 'rb').read()
n = len(data) // 4
pcm = struct.unpack('<%dh' % (2 * n), data[:4 * n])
sounding = [f for f in range(n) if abs(pcm[2 * f]) > 1000]
if not sounding:
    sys.exit('FAIL: nothing was heard')
# From 50 ms in (past what the monitor may lose at the start) to the end.
first, last = sounding[0] + 2205, sounding[-1]
step = max(abs(pcm[2 * f + e] - pcm[2 * f - 2 + e])
           for f in range(first, n) for e in (0, 1))
# 305 Hz at half of full scale moves by at most 712 a frame, plus dither.
if step > 740:
    sys.exit('FAIL: a step of %d in the faded stop' % step)
print('ok: the faded stop has no step beyond the tone\'s own (%d)' % step)
PY

  # 4. Three runs in one process.  The monitor is read at 20 ms, so the sink
  # runs at about that latency: a new stream is mixed in by rewinding the
  # sink, and the monitor misses what the rewind replaced (at most that
  # long; the listener hears it), so each start may lose its first 20 ms.
  printf -- '-S -E\ntone: 300+10/50\n00:00 tone\n00:10 tone\n' >"$work/runs.trv"
  record_monitor "$work/runs.raw"
  timeout 60 "$runs" 3 1.5 80 "$work/runs.trv" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  stop_recording
  cat "$work/out"
  [ $status -eq 0 ] || { echo "FAIL: the runs ended with status $status" >&2; cat "$work/err" >&2; exit 1; }
  python3 - "$work/runs.raw" <<'PY' || exit 1
import struct, sys
data = open(sys.argv[1], 'rb').read()
n = len(data) // 4
pcm = struct.unpack('<%dh' % (2 * n), data[:4 * n])
level = [max(abs(pcm[2 * f]), abs(pcm[2 * f + 1])) for f in range(n)]
# Runs: stretches of sound between at least 0.2 s of silence.
runs, start, quiet = [], None, 0
for f in range(n):
    if level[f]:
        if start is None:
            start = f
        quiet, last = 0, f
    elif start is not None:
        quiet += 1
        if quiet > 8820:
            runs.append((start, last))
            start = None
if start is not None:
    runs.append((start, last))
if len(runs) != 3:
    sys.exit('FAIL: %d runs heard, not 3: %s' % (len(runs), runs))
for k, (first, last) in enumerate(runs, 1):
    seconds = (last - first + 1) / 44100
    if not 1.2 < seconds < 1.8:
        sys.exit('FAIL: run %d sounded for %.2f s, not about 1.5 s' % (k, seconds))
    # 20 ms of an 80 ms fade-in reach a quarter of the level, 6600 at most.
    opening = max(level[first:first + 44])
    if opening > 6600:
        sys.exit('FAIL: run %d starts at %d, without its fade-in' % (k, opening))
    step = max(abs(pcm[2 * f + e] - pcm[2 * f - 2 + e])
               for f in range(first + 882, last + 2) for e in (0, 1))
    if step > 740:
        sys.exit('FAIL: a step of %d in run %d' % (step, k))
    print('ok: run %d fades in (%d in its first ms) and out with no step '
          'beyond the tone\'s own (%d)' % (k, opening, step))
PY

  # 5. A long fade on a sink nobody records.
  timeout 60 "$runs" 2 1 1000 "$work/runs.trv" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  cat "$work/out"
  [ $status -eq 0 ] || { echo "FAIL: the long fades ended with status $status" >&2; cat "$work/err" >&2; exit 1; }
  echo "ok: two runs ended by a fade of a second close when it has been heard"
  exit 0
fi

[ $# -eq 3 ] || { echo "usage: $0 PROBE TRELVO RUNS" >&2; exit 2; }
command -v pulseaudio >/dev/null 2>&1 || { echo "SKIP: no pulseaudio"; exit 77; }
work=$(mktemp -d /tmp/trelvo-stream-test-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
"$root/scripts/test-sound-server" run "$0" --inside "$1" "$2" "$3" "$work"
