#!/bin/sh
# The desktop entry's StartupWMClass names the X11 class of trelvo-gui's
# window, so that a dock or task bar puts the running window under the
# entry's icon (and its launch feedback ends when the window comes).  Runs
# the built trelvo-gui on a private Xvfb and reads the class with xprop.
#   window_class_test.sh BUILD_DIR DESKTOP_FILE
set -u
build=$1 desktop=$2
for tool in Xvfb xprop xwininfo; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing: run scripts/install-deps"; exit 1; }
done
want=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$want" ] || { echo "FAIL: $desktop has no StartupWMClass"; exit 1; }

tmp=$(mktemp -d /tmp/trelvo-wmclass-XXXXXX)
chmod 700 "$tmp"
xvfb= gui=
cleanup() {
  [ -n "$gui" ] && kill "$gui" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it listens.
Xvfb -displayfd 3 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$tmp/display")

# Nothing of the user's: no session bus, settings and runtime folder of
# the test's own.
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp" XDG_CONFIG_HOME="$tmp/config" \
  DBUS_SESSION_BUS_ADDRESS=unix:path="$tmp/no-bus" \
  "$build/trelvo-gui" >"$tmp/gui.log" 2>&1 &
gui=$!

# The dialog's window: the one with a WM_CLASS that is not 1x1 (Qt's
# helper windows have no class, or are 1x1).
window=
i=0
while [ -z "$window" ] && [ $i -lt 400 ]; do
  window=$(xwininfo -root -tree 2>/dev/null |
    awk '/\("[^"]*" "[^"]*"\)/ && $0 !~ / 1x1\+/ { print $1; exit }')
  [ -n "$window" ] || { sleep 0.05; i=$((i + 1)); }
done
[ -n "$window" ] || { echo "FAIL: no window of trelvo-gui came up"; cat "$tmp/gui.log"; exit 1; }

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
if [ "$class" != "$want" ]; then
  echo "FAIL: the window's class is '$class', the desktop entry says '$want'"
  xprop -id "$window" WM_CLASS
  exit 1
fi
echo "ok: WM_CLASS class $class"
