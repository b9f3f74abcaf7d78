#!/bin/sh
# Whole renders to /dev/null side by side with SoX and ffmpeg: one binaural
# voice, the same with pink noise, sixteen voices (bench/side_by_side.py,
# which says how the peers' recipes and the timing are made fair).
#
#   bench/render-vs-peers.sh [minutes]      (default 60)
#   TRELVO=path/to/trelvo RUNS=n bench/render-vs-peers.sh
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/side_by_side.py" --minutes "${1:-60}" --runs "${RUNS:-5}" \
  --rows binaural,pink,voices16
