#!/bin/sh
# Installs the packages of BUILD_DIR on this machine with apt-get, as a user
# would, runs what they hold, and purges them: first trelvo alone, then
# trelvo-gui with it.  Installed, the programs answer, every example and
# session reads, and every command of the manual pages' EXAMPLES and of the
# README's and docs/sessions.md's installed examples works pasted as written
# (run-examples.sh, on a private sound server), and so do the autopkgtests
# of debian/tests.  Purged, nothing of theirs is
# left: every file and folder the packages brought is gone again.
#   check-install-purge.sh BUILD_DIR SOURCE_DIR
# Needs root; it will not touch a machine where trelvo is already installed.
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the packages needs root"
  exit 0
fi
for p in trelvo trelvo-gui; do
  if dpkg-query -W -f='${db:Status-Abbrev}' $p 2>/dev/null | grep -q '^.[^n]'; then
    echo "SKIP: $p is installed here already (dpkg -l $p); not replacing it"
    exit 0
  fi
done
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
cli=$build/trelvo_${version}_$arch.deb gui=$build/trelvo-gui_${version}_$arch.deb
[ -f "$cli" ] && [ -f "$gui" ] || { echo "FAIL: no packages of $version in $build"; exit 1; }

# A minimal image may tell dpkg to leave out documentation and manual pages
# (path-exclude): the examples there cannot run, the rest still can.
docs=yes
if grep -Eqs '^path-exclude=?[[:space:]]*/usr/share/(doc|man)' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  docs=no
  echo "NOTE: dpkg leaves out /usr/share/doc or /usr/share/man here: their examples are not run"
fi

tmp=$(mktemp -d /tmp/trelvo-purge-XXXXXX)
apt="env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q"
cleanup() {
  $apt purge trelvo-gui trelvo >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

# The commands of a page's EXAMPLES section, as a reader copies them.
page_examples() {
  gzip -dc "$1" | sed -n '/^\.SH EXAMPLES/,/^\.SH /p' | sed -n '/^\.EX/,/^\.EE/p' |
    grep -E '^trelvo' | sed 's/\\-/-/g; s/\\(em/-/g'
}

# install WHAT... ; runs, checks, purges; $1 names the case.
check_case() {
  name=$1
  shift
  if ! $apt install --no-install-recommends "$@" >"$tmp/install.log" 2>&1; then
    fail "$name: apt-get install: $(tail -n 5 "$tmp/install.log")"
    return
  fi
  packages=$(for deb in "$@"; do dpkg-deb -f "$deb" Package; done)
  for p in $packages; do
    dpkg-query -W -f='${Status}' $p | grep -q 'install ok installed' || fail "$name: $p is not installed"
    dpkg -L $p >"$tmp/$p.list"
  done
  [ -x /usr/bin/trelvo-gui ] && [ $name = trelvo ] && fail "trelvo alone installs trelvo-gui"

  out=$(trelvo --version 2>&1)
  [ "$out" = "trelvo ${version%-*}" ] || fail "$name: trelvo --version gives '$out'"
  for file in /usr/share/doc/trelvo/examples/*.trv /usr/share/trelvo/sessions/*.trv; do
    [ $docs = no ] && [ ! -e "$file" ] && continue
    trelvo -D "$file" </dev/null >/dev/null 2>"$tmp/err" ||
      fail "$name: trelvo -D $file: $(cat "$tmp/err")"
  done
  [ $docs = no ] || man -w trelvo >/dev/null 2>&1 || fail "$name: man -w trelvo finds no page"

  # The examples a user of the installed programs is shown.
  : >"$tmp/commands"
  for page in /usr/share/man/man1/trelvo*.1.gz; do
    [ -f "$page" ] || continue
    page_examples "$page" >>"$tmp/commands"
  done
  for doc in "$source/README.md" "$source/docs/sessions.md"; do
    sed -n 's/^    \(\(trelvo\|cp\) .*\)$/\1/p' "$doc" | grep -v '\[[A-Za-z.]*\]' >>"$tmp/commands"
  done
  if [ $docs = yes ]; then
    [ "$(grep -c . "$tmp/commands")" -ge 15 ] || fail "$name: too few examples found: $(cat "$tmp/commands")"
  else
    grep -v '/usr/share/doc/' "$tmp/commands" >"$tmp/kept-commands"
    mv "$tmp/kept-commands" "$tmp/commands"
  fi
  if [ $name = trelvo ]; then
    # Without the dialog's package, its programs' examples cannot run.
    grep -v '^trelvo-\(gui\|plot\)' "$tmp/commands" >"$tmp/cli-commands"
    mv "$tmp/cli-commands" "$tmp/commands"
  else
    # The player's examples ran in the case before.
    grep '^trelvo-\(gui\|plot\)' "$tmp/commands" >"$tmp/gui-commands"
    mv "$tmp/gui-commands" "$tmp/commands"
    out=$(QT_QPA_PLATFORM=offscreen trelvo-gui --version 2>&1)
    [ "$out" = "trelvo-gui ${version%-*}" ] || fail "$name: trelvo-gui --version gives '$out'"
  fi
  mkdir -p "$tmp/work-$name"
  QT_QPA_PLATFORM=offscreen "$source/scripts/test-sound-server" run \
    sh "$here/run-examples.sh" "$tmp/work-$name" "$tmp/commands"
  status=$?
  [ $status -eq 0 ] || [ $status -eq 77 ] || fail "$name: examples fail (above)"
  echo "$name: $(wc -l <"$tmp/commands") examples run:"; sed "s/^/  /" "$tmp/commands"

  # The autopkgtests of debian/tests/control of this package, as
  # autopkgtest runs them once it is installed.
  awk -v want="$name" '/^Test-Command:/ { sub(/^Test-Command: */, ""); command = $0 }
       /^Depends:/ { sub(/^Depends: */, ""); if ($0 == want) print command }' \
    "$source/debian/tests/control" >"$tmp/autopkgtests"
  [ -s "$tmp/autopkgtests" ] || fail "$name: no autopkgtest in debian/tests/control"
  while IFS= read -r command; do
    mkdir -p "$tmp/autopkgtest"
    (cd "$tmp/autopkgtest" && AUTOPKGTEST_TMP=$tmp/autopkgtest QT_QPA_PLATFORM=offscreen \
       sh -c "$command") </dev/null >"$tmp/autopkgtest.log" 2>&1 ||
      fail "$name: the autopkgtest '$command' fails: $(tail -n 5 "$tmp/autopkgtest.log")"
  done <"$tmp/autopkgtests"

  # Purged: what the packages brought is gone, folders included, except
  # the folders that were there before.
  if ! $apt purge $packages >"$tmp/purge.log" 2>&1; then
    fail "$name: apt-get purge: $(tail -n 5 "$tmp/purge.log")"
  fi
  for p in $packages; do
    dpkg-query -W -f='${db:Status-Abbrev}' $p 2>/dev/null | grep -q '^.[^n]' &&
      fail "$name: $p is still known to dpkg after the purge"
    while read -r path; do
      [ "$path" = /. ] && continue
      [ -e "$path" ] || [ -L "$path" ] || continue
      [ -d "$path" ] && grep -qxF "$path" "$tmp/dirs-before" && continue
      fail "$name: $path is left after the purge of $p"
    done <"$tmp/$p.list"
  done
}

# The folders that exist before: shared ones (/usr/share/man/man1, ...)
# stay after a purge, as they should.
for deb in "$cli" "$gui"; do
  dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }'
done | sort -u | while read -r dir; do
  [ -d "$dir" ] && echo "$dir"
done >"$tmp/dirs-before"

check_case trelvo "$cli"
check_case trelvo-gui "$cli" "$gui"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "trelvo and trelvo-gui $version installed, run and purged without a trace"
