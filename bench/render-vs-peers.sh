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

if have ffmpeg; then
  t=$(best_time ffmpeg -v quiet -f lavfi -i "sine=f=205:d=$seconds:r=44100" \
        -f lavfi -i "sine=f=195:d=$seconds:r=44100" \
        -f lavfi -i "anoisesrc=c=pink:d=$seconds:r=44100:a=0.1" \
        -filter_complex "[0][1]amerge=inputs=2[b];[2]pan=stereo|c0=c0|c1=c0[n];[b][n]amix=inputs=2" \
        -f s16le -y /dev/null) &&
    { report ffmpeg "$t"; ratio ffmpeg "$t" "$t_trelvo"; }
fi

# SoX synthesises at the rate and channel count given before -n: two
# channels at 44.1 kHz, a sine in each, then pink noise mixed into both.
# (After -n they would describe the output only: SoX would synthesise at
# 48 kHz and resample.)
if have sox; then
  t=$(best_time sox -q -r 44100 -c 2 -n -b 16 -e signed -t raw /dev/null \
        synth "$seconds" sine 205 sine 195 synth "$seconds" pinknoise mix pinknoise mix \
        vol 0.5) &&
    { report sox "$t"; ratio sox "$t" "$t_trelvo"; }
fi

# Sixteen binaural voices at once.
voices=""
for i in $(seq 0 15); do voices="$voices $((100 + 25 * i))+$((4 + i))/6"; done
# shellcheck disable=SC2086
t16=$(best_time "$trelvo" -Q -S -L "$length" -o /dev/null -i $voices) &&
  report "trelvo16" "$t16"
exit 0
