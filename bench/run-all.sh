#!/bin/sh
# Every benchmark: the synthesis micro-benchmarks, whole renders against the
# peers, then what real-time playback costs (through a private sound server).
# Expects the default build folder (make build), or BUILD=folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../build}"
"$build/bench/synth_bench" --benchmark_min_time=0.5
"$build/bench/sequence_bench" --benchmark_min_time=0.2
TRELVO="$build/trelvo" "$here/render-vs-peers.sh" 60
"$here/device-cost.sh" "$build" || echo "device-cost: skipped or failed (status $?)"
"$here/first-sound.sh" "$build/trelvo" || echo "first-sound: skipped or failed (status $?)"
TRELVO="$build/trelvo" "$here/files-vs-peers.sh" 60
