#!/bin/sh
# What the desktop sees of the player's PulseAudio stream, read back with
# pactl from a private server (scripts/test-sound-server):
#
#   pulse_stream_test.sh PROBE TRELVO
#
#   1. PROBE (output_stream_probe) checks the stream's properties, its
#      volume and title as the player sets them, and the mixer's volume
#      reaching the player;
#   2. TRELVO playing a sequence file names the stream after the file's
#      first "##" comment, or after the file when it has none.
# Every wait is bounded.  Exit status 0 passes, 77 skips (no PulseAudio).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = --inside ]; then
  shift
  probe=$1 trelvo=$2 work=$3
  timeout 60 "$probe" || exit 1

  # $1: the file; $2: the name the stream must carry.
  named_after() {
    timeout 30 "$trelvo" -Q -L 00:00:03 "$1" </dev/null >/dev/null 2>"$work/err" &
    player=$!
    i=0 found=""
    while [ $i -lt 50 ] && [ -z "$found" ]; do
      sleep 0.1
      found=$(pactl list sink-inputs 2>/dev/null |
              grep -F "media.name = \"$2\"")
      i=$((i + 1))
    done
    wait "$player"
    status=$?
    if [ -z "$found" ] || [ $status -ne 0 ]; then
      echo "FAIL: playing $1 (status $status) showed no stream named \"$2\":" >&2
      pactl list sink-inputs | grep -E "media.name|application.name" >&2
      cat "$work/err" >&2
      exit 1
    fi
    echo "ok: $(basename "$1") plays as \"$2\""
  }
  printf '# A plain comment comes first\n\n##   Evening calm  \n## Not this one\nalpha: 200+10/40\n00:00 alpha\n' \
    >"$work/evening.trv"
  printf '# No title here\nalpha: 200+10/40\n00:00 alpha\n' >"$work/untitled.trv"
  named_after "$work/evening.trv" "Evening calm"
  named_after "$work/untitled.trv" "untitled.trv"
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 PROBE TRELVO" >&2; exit 2; }
command -v pulseaudio >/dev/null 2>&1 || { echo "SKIP: no pulseaudio"; exit 77; }
work=$(mktemp -d /tmp/trelvo-stream-test-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
"$root/scripts/test-sound-server" run "$0" --inside "$1" "$2" "$work"
