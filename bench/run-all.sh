#!/bin/sh
# Every benchmark: the synthesis micro-benchmarks, then whole renders against
# the peers.  Expects the default build folder (make build).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../build}"
"$build/bench/synth_bench" --benchmark_min_time=0.5
TRELVO="$build/trelvo" "$here/render-vs-peers.sh" 10
