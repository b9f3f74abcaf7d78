#!/bin/sh
# How soon the first sound comes: from the moment trelvo is started to the
# first non-zero sample on the monitor of the private sound server's null
# sink, over several runs; and whether the first 100 ms after it hold a gap
# (a run of silent frames inside the tone).
#
#   bench/first-sound.sh [TRELVO] [RUNS]      (default: build/trelvo, 5)
#
# The recorder counts the frames it has taken; the start is the count just
# before the player is launched (plus the time since the last piece came),
# the first sound the frame where it shows: both on the monitor's own clock,
# so the recording path's latency cancels out.  Target: 20 ms or less.  A benchmark, not a test: it
# prints the figures and exits 0 once trelvo has played.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
trelvo=${1:-$root/build/trelvo}
runs=${2:-5}
case "$trelvo" in /*) ;; *) trelvo=$(pwd)/$trelvo ;; esac

if [ -z "${TRELVO_INSIDE:-}" ]; then
  TRELVO_INSIDE=1 exec "$root/scripts/test-sound-server" run "$0" "$trelvo" "$runs"
fi
[ -x "$trelvo" ] || { echo "first-sound: $trelvo is missing; build first" >&2; exit 1; }

exec python3 - "$trelvo" "$runs" <<'PY'
import os, struct, subprocess, sys, threading, time

trelvo, runs = sys.argv[1], int(sys.argv[2])
RATE = 44100
sink = os.environ["TRELVO_TEST_SINK"]

rec = subprocess.Popen(
    ["parec", "--latency-msec=5", "--device=" + sink + ".monitor", "--raw",
     "--format=s16le", "--rate=%d" % RATE, "--channels=2"],
    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
pieces = []  # (frames before the piece, arrival time, bytes)
taken = [0]
lock = threading.Lock()

def reader():
    while True:
        b = rec.stdout.read(4096)
        if not b:
            return
        with lock:
            pieces.append((taken[0], time.monotonic(), b))
            taken[0] += len(b) // 4

threading.Thread(target=reader, daemon=True).start()
# A fresh server's first recording can start late: wait for half a second
# of it (at most 10 s).
deadline = time.monotonic() + 10
while taken[0] < RATE // 2 and time.monotonic() < deadline:
    time.sleep(0.05)

def one_run():
    with lock:
        start_frame = taken[0]
        start_time = time.monotonic()
        # Frames count time on the monitor's own clock, so its latency
        # cancels; what the count misses is the time since the last piece
        # came, which the monitor had rendered but not yet handed over.
        behind = (start_time - pieces[-1][1]) * 1000 if pieces else 0
    subprocess.run([trelvo, "-Q", "-L", "00:00:01", "-i", "300+10/50"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    time.sleep(0.5)
    with lock:
        data = b"".join(p[2] for p in pieces)
    n = len(data) // 4
    pcm = struct.unpack("<%dh" % (2 * n), data[:4 * n])
    first = next((f for f in range(start_frame, n)
                  if pcm[2 * f] or pcm[2 * f + 1]), None)
    if first is None:
        return None, None
    ms = (first - start_frame) * 1000.0 / RATE - behind
    gap = 0
    run = 0
    for f in range(first, min(n, first + RATE // 10)):
        if pcm[2 * f] == 0 and pcm[2 * f + 1] == 0:
            run += 1
            gap = max(gap, run)
        else:
            run = 0
    return ms, gap

results = []
for i in range(runs):
    ms, gap = one_run()
    if ms is None:
        print("run %d: no sound recorded" % (i + 1))
        continue
    results.append(ms)
    print("run %d: first sound after %.1f ms; longest silent run in the first "
          "100 ms: %d frames" % (i + 1, ms, gap))
if results:
    results.sort()
    print("first sound: median %.1f ms, best %.1f ms, worst %.1f ms"
          % (results[len(results) // 2], results[0], results[-1]))
rec.terminate()
PY
