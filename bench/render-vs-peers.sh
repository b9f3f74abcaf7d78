#!/bin/bash
# Renders the same content with trelvo and with the peers that are
# installed, side by side: one binaural voice of 205/195 Hz plus pink
# noise, 16-bit stereo at 44.1 kHz, to /dev/null.  Prints each tool's time,
# its speed as a multiple of real time, and trelvo's speed relative to each
# peer.  A peer that is not installed is skipped.  A benchmark, not a test:
# it always exits 0 once trelvo has run.
#
#   bench/render-vs-peers.sh [minutes]      (default 10)
#   TRELVO=path/to/trelvo bench/render-vs-peers.sh
set -u
here="$(cd "$(dirname "$0")" && pwd)"
minutes="${1:-10}"
seconds=$((minutes * 60))
trelvo="${TRELVO:-$here/../build/trelvo}"
if [ ! -x "$trelvo" ]; then
  echo "render-vs-peers: no trelvo at $trelvo (build first, or set TRELVO)" >&2
  exit 1
fi
length=$(printf '%02d:%02d:00' $((minutes / 60)) $((minutes % 60)))

# shellcheck source=bench/peer-timing.sh
. "$here/peer-timing.sh"

echo "Rendering $minutes min of 205/195 Hz binaural + pink noise, 16-bit 44.1 kHz"
t_trelvo=$(best_time "$trelvo" -Q -S -L "$length" -o /dev/null -i 200+10/50 pink/10) || {
  echo "render-vs-peers: trelvo failed" >&2
  exit 1
}
report trelvo "$t_trelvo"

peer_recipes
if have ffmpeg; then
  t=$(best_time ffmpeg -v quiet "${ffmpeg_beats[@]}" \
        -filter_complex "$ffmpeg_graph;[b][n]amix=inputs=2:normalize=0" \
        -f s16le -y /dev/null) &&
    { report ffmpeg "$t"; ratio ffmpeg "$t" "$t_trelvo"; }
fi
if have sox; then
  t=$(best_time sox -q "${sox_input[@]}" -b 16 -e signed -t raw /dev/null "${sox_beats[@]}") &&
    { report sox "$t"; ratio sox "$t" "$t_trelvo"; }
fi

# Sixteen binaural voices at once.
voices=""
for i in $(seq 0 15); do voices="$voices $((100 + 25 * i))+$((4 + i))/6"; done
# shellcheck disable=SC2086
t16=$(best_time "$trelvo" -Q -S -L "$length" -o /dev/null -i $voices) &&
  report "trelvo16" "$t16"
exit 0
