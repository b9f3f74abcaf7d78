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
