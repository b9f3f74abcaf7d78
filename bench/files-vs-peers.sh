#!/bin/sh
# Audio files in and out side by side with SoX, ffmpeg and the reference
# FLAC encoder: binaural + pink noise encoded to FLAC, and mixed with a FLAC
# file of the same length to WAV, on one core and on four
# (bench/side_by_side.py, which says how the recipes and timing are fair).
#
#   bench/files-vs-peers.sh [minutes]      (default 60)
#   TRELVO=path/to/trelvo RUNS=n bench/files-vs-peers.sh
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/side_by_side.py" --minutes "${1:-60}" --runs "${RUNS:-5}" \
  --rows flac,mix
