# shellcheck shell=bash
# Timing helpers shared by the scripts that run trelvo side by side with
# SoX and ffmpeg.  Sourced, not run; the caller sets `seconds`, the length of
# audio each command renders.

# Best of $RUNS runs (3 unless set), in seconds; fails if the command fails.
best_time() {
  local best="" i
  for ((i = 0; i < ${RUNS:-3}; i++)); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || return 1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$t
    fi
  done
  echo "$best"
}

# shellcheck disable=SC2154  # seconds is the caller's
report() {  # name seconds
  awk -v n="$1" -v t="$2" -v s="$seconds" \
    'BEGIN { printf "%-10s %8.3f s  %8.0fx real time\n", n, t, s / t }'
}

ratio() {  # peer peer-seconds our-seconds
  awk -v n="$1" -v t="$2" -v o="$3" \
    'BEGIN { printf "           trelvo is %.1fx faster than %s\n", t / o, n }'
}

have() {  # tool: true if installed, else says it is skipped
  command -v "$1" >/dev/null && return 0
  printf '%-10s not installed, skipped\n' "$1"
  return 1
}

# The sound of `trelvo -i 200+10/50 pink/10` for the peers: 205 Hz left and
# 195 Hz right at half of full scale, one pink noise at a tenth in both ears
# (the levels match, so that encoders get the same kind of signal).  Sets
# sox_input (SoX's null input at 44.1 kHz: SoX synthesises at the rate given
# before -n, and would otherwise synthesise at 48 kHz and resample), sox_beats
# (its effects; synth's mix averages the new signal with what comes in),
# ffmpeg_beats (three lavfi inputs: the sines come at 1/8) and ffmpeg_graph
# (the filters, labelling the stereo sines [b] and the noise [n]).
# shellcheck disable=SC2034  # the arrays are the caller's
peer_recipes() {
  sox_input=(-r 44100 -c 1 -n)
  sox_beats=(synth "$seconds" pinknoise vol 0.2 remix 1 1
             synth "$seconds" sine mix 205 sine mix 195)
  ffmpeg_beats=(-f lavfi -i "sine=f=205:d=$seconds:r=44100"
                -f lavfi -i "sine=f=195:d=$seconds:r=44100"
                -f lavfi -i "anoisesrc=c=pink:d=$seconds:r=44100:a=0.1")
  ffmpeg_graph="[0][1]amerge=inputs=2,volume=4[b];[2]pan=stereo|c0=c0|c1=c0[n]"
}
