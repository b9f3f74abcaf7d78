#!/bin/sh
# Installs BUILD_DIR into a temporary DESTDIR with prefix /usr and checks what
# a user and the desktop get: every file in its place, the programs running,
# the manual pages clean and complete, the desktop entry, the metainfo and
# the file type valid and tied together.
#   check-install-tree.sh BUILD_DIR SOURCE_DIR VERSION
set -u
build=$1 source=$2 version=$3
id=io.github.trelvo.Trelvo
type=application/x-trelvo-sequence

tmp=$(mktemp -d /tmp/trelvo-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in mandoc man desktop-file-validate appstreamcli update-mime-database \
            xmllint xdg-mime gio; do
  command -v $tool >/dev/null ||
    { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done

if ! DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
root=$tmp/root/usr

# What must be there.  The dialog's pieces only when the dialog is built.
expected="bin/trelvo share/man/man1/trelvo.1
  share/bash-completion/completions/trelvo
  share/mime/packages/$id.xml
  share/doc/trelvo/README.md share/doc/trelvo/LICENSE
  share/doc/trelvo/docs/language.md share/doc/trelvo/docs/gui.png
  share/doc/trelvo/docs/plot.svg share/doc/trelvo/docs/sessions.md"
# Every example but the one whose sound is made in a checkout.
for example in "$source"/examples/*.trv; do
  [ "${example##*/}" = ambience.trv ] && continue
  expected="$expected share/doc/trelvo/examples/${example##*/}"
done
for session in "$source"/examples/sessions/*.trv; do
  expected="$expected share/trelvo/sessions/${session##*/}"
done
[ -f "$source/examples/sessions/night.trv" ] || fail "no examples/sessions/night.trv"
gui=no
[ -x "$build/trelvo-gui" ] && gui=yes
if [ $gui = yes ]; then
  expected="$expected bin/trelvo-gui share/man/man1/trelvo-gui.1
    share/bash-completion/completions/trelvo-gui
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg"
  for icon in "$source"/src/frontend/icons/trelvo-*.png; do
    size=${icon##*/trelvo-}; size=${size%.png}
    expected="$expected share/icons/hicolor/${size}x$size/apps/$id.png"
  done
fi
for file in $expected; do
  [ -f "$root/$file" ] || fail "not installed: /usr/$file"
done

# Programs run from where they land; every one has its page and its
# completion.  The player and the dialog answer --help and --version.  Data
# files are not executable.
for program in "$root"/bin/*; do
  name=${program##*/}
  [ -x "$program" ] || fail "$name is not executable"
  [ -f "$root/share/man/man1/$name.1" ] || fail "$name has no manual page"
  [ -f "$root/share/bash-completion/completions/$name" ] || fail "$name has no completion"
  case $name in trelvo | trelvo-gui) ;; *) continue ;; esac
  out=$("$program" --version 2>&1)
  [ "$out" = "$name $version" ] || fail "$name --version gives '$out', not '$name $version'"
  "$program" --help >"$tmp/help.txt" 2>"$tmp/help.err" || fail "$name --help fails"
  [ -s "$tmp/help.txt" ] && [ ! -s "$tmp/help.err" ] ||
    fail "$name --help writes nothing to standard output, or to standard error"
done
find "$root/share" -type f -perm /111 | sed "s|^$root|/usr|" | while read -r file; do
  echo "FAIL: executable data file $file"
done | grep . && failures=$((failures + 1))

"$root/bin/trelvo" -h >"$tmp/trelvo-h.txt" 2>&1 || fail "installed trelvo -h fails"
head -n 1 "$tmp/trelvo-h.txt" | grep -qx "trelvo version $version" ||
  fail "installed trelvo -h does not start with its banner"

# Manual pages: no complaint from mandoc's lint (style included) nor from
# man's formatter, and every option of the help text described.
for page in "$root"/share/man/man1/*.1; do
  name=${page##*/}
  lint=$(mandoc -Tlint -W style "$page" 2>&1) || fail "mandoc -Tlint: $name"
  [ -z "$lint" ] || fail "mandoc -Tlint $name: $lint"
  MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/page.err"
  [ -s "$tmp/page.err" ] && fail "man -l $name: $(cat "$tmp/page.err")"
  [ -s "$tmp/page.txt" ] || fail "man -l $name renders nothing"
done
MANWIDTH=80 man -l "$root/share/man/man1/trelvo.1" 2>/dev/null >"$tmp/trelvo.txt"
# Option tags of the help text: "-x" words at the start of its option column,
# "--name" words of its Extensions.
options=$(sed -n 's/^Options: *//p; s/^          //p' "$tmp/trelvo-h.txt" |
          grep -o '^-[-a-zA-Z]*')
[ "$(echo "$options" | wc -l)" -ge 22 ] || fail "too few options read from trelvo -h: $options"
for option in $options; do
  grep -Eq "^       $option( |$)" "$tmp/trelvo.txt" ||
    fail "trelvo.1 does not describe $option"
done

# The plot's page describes the options it adds to the player's.
if [ -x "$root/bin/trelvo-plot" ]; then
  QT_QPA_PLATFORM=offscreen "$root/bin/trelvo-plot" -h >"$tmp/plot-h.txt" 2>/dev/null ||
    fail "installed trelvo-plot -h fails"
  MANWIDTH=80 man -l "$root/share/man/man1/trelvo-plot.1" 2>/dev/null >"$tmp/plot.txt"
  added=$(grep -o '^  *--[a-z]*' "$tmp/plot-h.txt" | tr -d ' ' | sort -u |
          grep -vxF -e "$(grep -o '^  *--[a-z]*' "$tmp/trelvo-h.txt" | tr -d ' ')")
  [ -n "$added" ] || fail "trelvo-plot -h shows no options of its own"
  for option in $added; do
    grep -Eq "^       $option( |=|$)" "$tmp/plot.txt" ||
      fail "trelvo-plot.1 does not describe $option"
  done
fi

if [ $gui = yes ]; then
  desktop=$root/share/applications/$id.desktop
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  grep -qx 'Exec=trelvo-gui %f' "$desktop" || fail "Exec is not 'trelvo-gui %f'"
  grep -qx "MimeType=$type;" "$desktop" || fail "the desktop entry does not claim $type"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
  out=$(appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
  out=$(appstreamcli validate-tree --no-net "$tmp/root" 2>&1) ||
    fail "appstreamcli validate-tree: $out"
  metainfo=$root/share/metainfo/$id.metainfo.xml
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
  # The programs it names are those installed; its newest release is this one.
  binaries=$(sed -n 's|^ *<binary>\(.*\)</binary>$|\1|p' "$metainfo" | sort | tr '\n' ' ')
  [ "$binaries" = "$(ls "$root/bin" | sort | tr '\n' ' ')" ] ||
    fail "the metainfo provides '$binaries', not the programs of bin/"
  size=$(file -b "$root/share/doc/trelvo/docs/gui.png" | grep -o '[0-9]* x [0-9]*' | tr -d ' ')
  grep -q "<image type=\"source\" width=\"${size%x*}\" height=\"${size#*x}\">" "$metainfo" ||
    fail "the metainfo's screenshot is not given the size of docs/gui.png, $size"
  release=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo" 2>&1)
  [ "$release" = "$version" ] || fail "the metainfo's newest release is '$release', not $version"
fi

# The file type: the XML parses, and the database built from it in the tree
# gives a .trv file the type as a kind of text/plain, through xdg-mime and
# GIO alike.
xmllint --noout "$root/share/mime/packages/$id.xml" || fail "the MIME XML does not parse"
export XDG_DATA_DIRS="$root/share:/usr/share" XDG_DATA_HOME="$tmp/no-home"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
update-mime-database "$root/share/mime" || fail "update-mime-database"
grep -qx "$type text/plain" "$root/share/mime/subclasses" ||
  fail "$type is no sub-class of text/plain"
mkdir "$tmp/files"
printf 'a: 200+10/20\n\n12:00 a\n' >"$tmp/files/x.trv"
: >"$tmp/files/empty.trv"
for file in x.trv empty.trv; do
  out=$(cd "$tmp/files" && xdg-mime query filetype "$file" 2>&1)
  [ "$out" = "$type" ] || fail "xdg-mime query filetype $file gives '$out'"
done
out=$(gio info -a standard::content-type "$tmp/files/x.trv" 2>&1 |
      sed -n 's/^ *standard::content-type: //p')
[ "$out" = "$type" ] || fail "gio gives x.trv the type '$out'"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install tree under /usr checked: $(find "$tmp/root" -type f | wc -l) files"
