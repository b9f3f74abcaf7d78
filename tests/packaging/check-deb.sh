#!/bin/sh
# Checks the Debian packages that `make package` built from debian/ in
# BUILD_DIR (dpkg-buildpackage's output folder): lintian finds no error (its
# other tags are listed); the four packages are there, named for the
# versions of debian/changelog and the project; the dependencies are those
# of the libraries the programs link, plus the versions shlibdeps cannot
# see, and the command-line package pulls neither Qt nor X; the files are
# those of the install rules, each in the package it belongs to, in
# Debian's form; the debugging symbols are in the -dbgsym packages; and the
# unpacked programs run.
#   check-deb.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 source=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian dpkg-deb dpkg-parsechangelog dpkg-architecture objdump readelf apt-cache; do
  command -v $tool >/dev/null ||
    { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
tmp=$(mktemp -d /tmp/trelvo-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
project=$(sed -n 's/^project(trelvo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$upstream" = "$project" ] ||
  fail "debian/changelog's version $version is not of the project's version $project"
arch=$(dpkg --print-architecture)
packages="trelvo trelvo-gui"
for p in $packages trelvo-dbgsym trelvo-gui-dbgsym; do
  [ -f "$build/${p}_${version}_$arch.deb" ] || fail "no ${p}_${version}_$arch.deb in $build"
done
extra=$(cd "$build" && ls *.deb | grep -vxE "(trelvo|trelvo-gui)(-dbgsym)?_${version}_$arch\.deb")
[ -z "$extra" ] || fail "unexpected packages: $extra"
changes=$build/trelvo_${version}_$arch.changes
[ -f "$changes" ] || { fail "no ${changes##*/}"; exit 1; }

# Every tag lintian gives, shown; errors fail.
lintian --info --pedantic "$changes" >"$tmp/lintian.txt" 2>"$tmp/lintian.err"
status=$?
grep -v 'running with root privileges' "$tmp/lintian.err"
echo "lintian: $(grep -c '^E:' "$tmp/lintian.txt") error(s), $(grep -c '^W:' "$tmp/lintian.txt") warning(s), $(grep -c '^[IP]:' "$tmp/lintian.txt") other tag(s)"
grep '^[EWIP]:' "$tmp/lintian.txt"
grep -q '^E:' "$tmp/lintian.txt" && fail "lintian reports errors"
[ $status -eq 0 ] || [ $status -eq 2 ] || fail "lintian exits with $status"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for p in $packages; do
  deb=$build/${p}_${version}_$arch.deb
  dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x $p"
  dpkg-deb -x "$build/${p}-dbgsym_${version}_$arch.deb" "$tmp/dbgsym" ||
    fail "dpkg-deb -x $p-dbgsym"
  dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' >"$tmp/$p.files"

  # Dependencies: the package of every shared library a program links, as
  # dpkg-shlibdeps finds them; libsndfile new enough to write MP3 and Opus;
  # no build-time package.
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$p Depends: $depends"
  echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ :(].*//' >"$tmp/depends.txt"
  for program in $(grep '^/usr/bin/' "$tmp/$p.files"); do
    for soname in $(objdump -p "$tmp/root$program" | awk '$1 == "NEEDED" { print $2 }'); do
      owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed -n '1s/[:,].*//p')
      [ -n "$owner" ] || { fail "no package holds $soname, which ${program##*/} links"; continue; }
      grep -qxF "$owner" "$tmp/depends.txt" ||
        fail "$p's Depends lacks $owner, the package of $soname that ${program##*/} links"
    done
    # Stripped, with its symbols in the -dbgsym package under its build id.
    readelf -S "$tmp/root$program" | grep -q '\.debug_info' &&
      fail "${program##*/} is not stripped"
    id=$(readelf -n "$tmp/root$program" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] && [ -f "$tmp/dbgsym/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ] ||
      fail "$p-dbgsym holds no symbols for ${program##*/} (build id '$id')"
  done
  echo "$depends" | grep -Eq 'libsndfile1 \(>= 1\.1\.0\)' ||
    fail "$p does not depend on libsndfile1 (>= 1.1.0), which MP3 and Opus need"
  echo "$depends" | grep -Eq -- '-dev\b|gtest|gmock|benchmark' &&
    fail "$p's Depends names a build-time package: $depends"
done

# The command line alone pulls in neither Qt nor the graphics stack under
# it, however deep one looks.  (The X client libraries libx11-6 and libxcb1
# come with PulseAudio's client library, libpulse0, whatever we do.)
depends=$(dpkg-deb -f "$build/trelvo_${version}_$arch.deb" Depends |
          tr ',' '\n' | sed 's/^ *//; s/[ :(].*//')
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances $depends 2>/dev/null |
  sed -n 's/^\([a-z0-9][^ ]*\)$/\1/p' | sort -u >"$tmp/closure.txt"
[ -s "$tmp/closure.txt" ] || fail "apt-cache gives no dependencies of $depends"
pulled=$(grep -E '^(libqt6|qt6-|libgl1|libegl|libgbm|libwayland|libxkbcommon|libfontconfig|libfreetype|libdrm|xserver|fonts-)' "$tmp/closure.txt" | tr '\n' ' ')
[ -z "$pulled" ] || fail "installing trelvo pulls in $pulled"
dpkg-deb -f "$build/trelvo-gui_${version}_$arch.deb" Depends |
  grep -q "trelvo (= $version)" || fail "trelvo-gui does not depend on trelvo (= $version)"

# The files: what the install rules put under /usr, no more and no less,
# in Debian's form (copyright and changelogs in each package's doc folder,
# LICENSE left out, the pages and the changelogs compressed), and each in
# its package: what needs Qt in trelvo-gui, the rest in trelvo.
DESTDIR=$tmp/installed cmake --install "$source"/obj-* --prefix /usr >/dev/null ||
  fail "cmake --install"
(cd "$tmp/installed" && find . -type f) | sed 's|^\.||' |
  grep -vx /usr/share/doc/trelvo/LICENSE | sed 's|^\(/usr/share/man/.*\)$|\1.gz|' >"$tmp/expected.txt"
for p in $packages; do
  printf '%s\n' /usr/share/doc/$p/copyright /usr/share/doc/$p/changelog.gz \
    /usr/share/doc/$p/changelog.Debian.gz >>"$tmp/expected.txt"
done
sort -o "$tmp/expected.txt" "$tmp/expected.txt"
sort "$tmp/trelvo.files" "$tmp/trelvo-gui.files" >"$tmp/packaged.txt"
diff -u "$tmp/expected.txt" "$tmp/packaged.txt" >"$tmp/files.diff" ||
  fail "the packages' files are not those of cmake --install: $(cat "$tmp/files.diff")"
[ -z "$(sort "$tmp/trelvo.files" "$tmp/trelvo-gui.files" | uniq -d)" ] ||
  fail "files in both packages: $(sort "$tmp/trelvo.files" "$tmp/trelvo-gui.files" | uniq -d)"
grep -E '^/usr/bin/' "$tmp/trelvo.files" | grep -vx /usr/bin/trelvo | grep . &&
  fail "trelvo holds more programs than the player"
for file in /usr/bin/trelvo-gui /usr/bin/trelvo-plot /usr/share/applications/io.github.trelvo.Trelvo.desktop \
            /usr/share/metainfo/io.github.trelvo.Trelvo.metainfo.xml; do
  grep -qxF "$file" "$tmp/trelvo-gui.files" || fail "trelvo-gui lacks $file"
done
for file in /usr/share/mime/packages/io.github.trelvo.Trelvo.xml /usr/share/doc/trelvo/examples/demo.trv \
            /usr/share/trelvo/sessions/night.trv; do
  grep -qxF "$file" "$tmp/trelvo.files" || fail "trelvo lacks $file"
done
objdump -p "$tmp/root/usr/bin/trelvo" | grep -q 'NEEDED.*libQt' && fail "trelvo links Qt"
for p in $packages; do
  dpkg-deb -c "$build/${p}_${version}_$arch.deb" | awk '$1 ~ /^[^d-]/' | grep . &&
    fail "links or devices in $p"
done

usr=$tmp/root/usr
for p in $packages; do
  doc=$usr/share/doc/$p
  [ -f "$doc/copyright" ] || fail "no /usr/share/doc/$p/copyright"
  top=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
  [ "$top" = "$upstream" ] || fail "$p's changelog's newest entry is '$top', not $upstream"
  top=$(gzip -dc "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
  [ "$top" = "$version" ] || fail "$p's changelog.Debian's newest entry is '$top', not $version"
done
[ -e "$usr/share/doc/trelvo/LICENSE" ] && fail "/usr/share/doc/trelvo/LICENSE beside the copyright file"
for program in "$usr"/bin/*; do
  name=${program##*/}
  [ -f "$usr/share/man/man1/$name.1.gz" ] || fail "no /usr/share/man/man1/$name.1.gz"
  case $name in trelvo | trelvo-gui) ;; *) continue ;; esac
  out=$(QT_QPA_PLATFORM=offscreen "$program" --version 2>&1)
  [ "$out" = "$name $upstream" ] || fail "unpacked $name --version gives '$out'"
done
for file in "$usr"/share/doc/trelvo/examples/*.trv "$usr"/share/trelvo/sessions/*.trv; do
  "$usr/bin/trelvo" -D "$file" </dev/null >/dev/null 2>"$tmp/err" ||
    fail "unpacked trelvo -D ${file#$tmp/root} fails: $(cat "$tmp/err")"
done
[ -n "$(find "$usr/share/man" -type f ! -name '*.gz')" ] &&
  fail "uncompressed manual pages: $(find "$usr/share/man" -type f ! -name '*.gz')"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "trelvo and trelvo-gui $version ($arch) checked, with their -dbgsym packages"
