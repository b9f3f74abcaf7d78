#!/bin/bash
# Audio files in and out, side by side with the peers that are installed.
#
# Mix: 205/195 Hz binaural + pink noise mixed with a FLAC ambience file of
# the same length (stereo 16-bit 44.1 kHz, made once with SoX and kept in
# the cache folder), written as WAV to /dev/null: trelvo -m against ffmpeg
# decoding the file and mixing it with lavfi sines and noise (amix) and
# against SoX -m; then what the mix adds to trelvo's plain render of the
# same voices, and the reference FLAC decoder alone (flac -d), the floor for
# a decoder on one thread.
#
# FLAC: the same binaural + pink noise encoded to a FLAC file by trelvo
# (-o x.flac), by SoX (synth to x.flac) and by ffmpeg (lavfi sources and its
# flac encoder), each at its default compression level; the file sizes are
# shown beside the times; then the reference encoder alone (flac, from a WAV
# file of trelvo's sound), the floor for an encoder on one thread.  Skipped,
# with a note, when this trelvo does not write FLAC for a .flac name.
#
# A benchmark, not a test: it exits 0 once trelvo has run.
#
#   bench/files-vs-peers.sh [minutes]      (default 60)
#   TRELVO=path/to/trelvo RUNS=n BENCH_CACHE=folder bench/files-vs-peers.sh
set -u
here="$(cd "$(dirname "$0")" && pwd)"
minutes="${1:-60}"
seconds=$((minutes * 60))
trelvo="${TRELVO:-$here/../build/trelvo}"
if [ ! -x "$trelvo" ]; then
  echo "files-vs-peers: no trelvo at $trelvo (build first, or set TRELVO)" >&2
  exit 1
fi
length=$(printf '%02d:%02d:00' $((minutes / 60)) $((minutes % 60)))
# shellcheck source=bench/peer-timing.sh
. "$here/peer-timing.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-files-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

peer_recipes

# ---------------------------------------------------------------- mix input
ambience=""
if command -v sox >/dev/null; then
  cache="${BENCH_CACHE:-${TMPDIR:-/tmp}/trelvo-bench}"
  mkdir -p "$cache"
  ambience="$cache/ambience-${minutes}min.flac"
  if [ ! -s "$ambience" ]; then
    echo "Making a $minutes-min FLAC ambience file (once): $ambience"
    # Rain-like: independent pink noise in each ear, darkened, a little
    # louder now and then.
    sox -q -r 44100 -c 2 -n -b 16 -t flac "$ambience.part" synth "$seconds" pinknoise pinknoise \
        vol 0.5 lowpass 3000 tremolo 0.1 30 && mv "$ambience.part" "$ambience" || ambience=""
  fi
fi

if [ -z "$ambience" ]; then
  echo "Mix: skipped, SoX is needed to make the ambience file"
else
  echo "Mixing $minutes min of binaural + pink noise with a $minutes-min FLAC file" \
       "($(du -m "$ambience" | cut -f1) MB), to WAV"
  t_plain=$(best_time "$trelvo" -Q -S -L "$length" -W -o /dev/null \
              -i 200+10/50 pink/10 mix/40) || {
    echo "files-vs-peers: trelvo failed" >&2
    exit 1
  }
  t_mix=$(best_time "$trelvo" -Q -S -L "$length" -m "$ambience" -W -o /dev/null \
            -i 200+10/50 pink/10 mix/40) || {
    echo "files-vs-peers: trelvo -m failed" >&2
    exit 1
  }
  report "trelvo -m" "$t_mix"
  if have ffmpeg; then
    t=$(best_time ffmpeg -v quiet "${ffmpeg_beats[@]}" -i "$ambience" \
          -filter_complex "$ffmpeg_graph;[b][n][3]amix=inputs=3:normalize=0:weights=1 1 0.4" \
          -c:a pcm_s16le -f wav -y /dev/null) &&
      { report ffmpeg "$t"; ratio ffmpeg "$t" "$t_mix"; }
  fi
  if have sox; then
    t=$(best_time sox -q -m -v 0.4 "$ambience" \
          -v 1 "|sox -q ${sox_input[*]} -p ${sox_beats[*]}" -b 16 -t wav /dev/null) &&
      { report "sox -m" "$t"; ratio "sox -m" "$t" "$t_mix"; }
  fi
  report "trelvo" "$t_plain"
  awk -v m="$t_mix" -v p="$t_plain" \
    'BEGIN { printf "           the mix adds %.0f %% to the plain render\n", (m / p - 1) * 100 }'
  # The reference decoder on its own: the floor for any one-thread decode.
  if command -v flac >/dev/null; then
    # shellcheck disable=SC2016  # $1 is the inner shell's
    t=$(best_time sh -c 'flac -s -d -c "$1" >/dev/null' sh "$ambience") &&
      { report "flac -d" "$t"
        awk -v m="$t_mix" -v d="$t" \
          'BEGIN { printf "           trelvo -m takes %.2fx the time of decoding alone\n", m / d }'; }
  fi
fi

# ---------------------------------------------------------------- FLAC out
echo
probe="$work/probe.flac"
"$trelvo" -Q -S -L 00:00:01 -o "$probe" -i 200+10/50 >/dev/null 2>&1
if [ "$(head -c 4 "$probe" 2>/dev/null)" != "fLaC" ]; then
  echo "FLAC: skipped, this trelvo does not write FLAC for a .flac name"
  exit 0
fi
size() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f MB", b / 1e6 }'; }
echo "Encoding $minutes min of binaural + pink noise to FLAC"
t_flac=$(best_time "$trelvo" -Q -S -L "$length" -o "$work/trelvo.flac" -i 200+10/50 pink/10) || {
  echo "files-vs-peers: trelvo -o x.flac failed" >&2
  exit 1
}
report trelvo "$t_flac"
echo "           $(size "$work/trelvo.flac")"
if have sox; then
  t=$(best_time sox -q "${sox_input[@]}" -b 16 "$work/sox.flac" "${sox_beats[@]}") &&
    { report sox "$t"; echo "           $(size "$work/sox.flac")"; ratio sox "$t" "$t_flac"; }
fi
if have ffmpeg; then
  t=$(best_time ffmpeg -v quiet "${ffmpeg_beats[@]}" \
        -filter_complex "$ffmpeg_graph;[b][n]amix=inputs=2:normalize=0" \
        -c:a flac -sample_fmt s16 -y "$work/ffmpeg.flac") &&
    { report ffmpeg "$t"; echo "           $(size "$work/ffmpeg.flac")"; ratio ffmpeg "$t" "$t_flac"; }
fi
# The reference encoder alone, from a WAV file of the same sound made
# beforehand: the floor for an encoder on one thread.
if command -v flac >/dev/null; then
  "$trelvo" -Q -S -L "$length" -W -o "$work/plain.wav" -i 200+10/50 pink/10
  t=$(best_time flac -s -f -o "$work/flac.flac" "$work/plain.wav") &&
    { report "flac -5" "$t"; echo "           $(size "$work/flac.flac")"
      awk -v o="$t_flac" -v e="$t" \
        'BEGIN { printf "           trelvo takes %.2fx the time of encoding alone\n", o / e }'; }
  rm -f "$work/plain.wav"
fi
exit 0
