#!/bin/sh
# Drives scripts/install-deps against stand-ins for dpkg-query, apt-get,
# apt-cache, id and sudo, on a PATH that holds nothing else of the system's
# package tools: which packages each subset asks for, that nothing is run
# when nothing is missing, and what a user without root is told.
#   install_deps_test.sh SOURCE_DIR
set -u
script=$1/scripts/install-deps
tmp=$(mktemp -d /tmp/trelvo-deps-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bin=$tmp/bin
mkdir "$bin"
for tool in sh sed sort grep head env cat tr; do
  ln -s "$(command -v $tool)" "$bin/$tool"
done
# The stand-ins: FAKE_INSTALLED lists the installed packages, FAKE_UID is
# the user's id; apt-get and sudo write what they were asked to $tmp/log.
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for p in $FAKE_INSTALLED; do
  [ "$p" = "$3" ] && { printf 'install ok installed'; exit 0; }
done
exit 1
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
case " $* " in *" update "*) : >"$FAKE_LOG.updated" ;; esac
EOF
# With FAKE_EMPTY_LISTS, apt knows no package until apt-get update ran, as
# on a fresh machine.
cat >"$bin/apt-cache" <<'EOF'
#!/bin/sh
[ -n "${FAKE_EMPTY_LISTS:-}" ] && [ ! -f "$FAKE_LOG.updated" ] && exit 100
case "$1 $2" in
  "depends clang") printf 'clang\n  Depends: clang-14\n' ;;
  "show libclang-rt-14-dev") echo "Package: libclang-rt-14-dev" ;;
  *) exit 100 ;;
esac
EOF
cat >"$bin/id" <<'EOF'
#!/bin/sh
echo "$FAKE_UID"
EOF
cat >"$tmp/sudo" <<'EOF'
#!/bin/sh
[ "$1" = -n ] && [ "$2" = true ] && exit 0
echo "sudo $*" >>"$FAKE_LOG"
exec "$@"
EOF
chmod +x "$bin"/* "$tmp/sudo"

export FAKE_LOG=$tmp/log
run() {  # uid installed-packages subset... ; sets status, out (stdout+stderr)
  FAKE_UID=$1 FAKE_INSTALLED=$2
  export FAKE_UID FAKE_INSTALLED
  shift 2
  : >"$FAKE_LOG"
  rm -f "$FAKE_LOG.updated"
  out=$(PATH=$bin "$bin/sh" "$script" "$@" </dev/null 2>&1)
  status=$?
}
installs() { sed -n 's/.*apt-get .* install -y -q --no-install-recommends //p' "$FAKE_LOG"; }

build=$(PATH=$bin "$bin/sh" "$script" --list build | tr '\n' ' ')
package=$(PATH=$bin "$bin/sh" "$script" --list package | tr '\n' ' ')
testing=$(PATH=$bin "$bin/sh" "$script" --list test | tr '\n' ' ')
fuzz=$(PATH=$bin "$bin/sh" "$script" --list fuzz | tr '\n' ' ')
everything=$(PATH=$bin "$bin/sh" "$script" --list | tr '\n' ' ')
has() { case " $1 " in *" $2 "*) return 0 ;; esac; return 1; }

# The subsets: what each needs and what it must not drag in.
for p in cmake qt6-base-dev libsndfile1-dev; do
  has "$build" $p || fail "build lacks $p"
done
for p in libgtest-dev lintian debhelper clang sudo; do
  has "$build" $p && fail "build asks for $p"
done
for p in $build debhelper dpkg-dev; do
  has "$package" $p || fail "package lacks $p"
done
has "$package" libgtest-dev && fail "package asks for libgtest-dev"
has "$testing" debhelper && fail "test asks for debhelper"
has "$testing" libgtest-dev || fail "test lacks libgtest-dev"
has "$fuzz" libclang-rt-14-dev || fail "fuzz lacks clang's runtime, libclang-rt-14-dev: $fuzz"
for p in $package $testing $fuzz; do
  has "$everything" $p || fail "all subsets together lack $p"
done

# root: exactly the missing packages of the subset, without sudo.
run 0 "cmake pkg-config" build
[ $status -eq 0 ] || fail "root, build: status $status: $out"
want=$(printf '%s\n' $build | grep -vx -e cmake -e pkg-config | tr '\n' ' ' | sed 's/ $//')
[ "$(installs)" = "$want" ] || fail "root, build installs '$(installs)', not '$want'"
grep -q sudo "$FAKE_LOG" && fail "root, build runs sudo"

# Nothing missing: nothing runs, for root and for a user alike.
for uid in 0 1000; do
  run $uid "$build" build
  [ $status -eq 0 ] && [ ! -s "$FAKE_LOG" ] ||
    fail "uid $uid, nothing missing: status $status, ran $(cat "$FAKE_LOG")"
done

# A user with no sudo: told what is missing and how to install it; status 1.
run 1000 "$build" package
[ $status -eq 1 ] || fail "user without sudo: status $status"
[ -s "$FAKE_LOG" ] && fail "user without sudo: ran $(cat "$FAKE_LOG")"
echo "$out" | grep -q 'missing: debhelper dpkg-dev$' ||
  fail "user without sudo is not told what is missing: $out"
echo "$out" | grep -q 'as root, run:  apt-get install --no-install-recommends debhelper dpkg-dev$' ||
  fail "user without sudo is not told the command: $out"
echo "$out" | grep -q 'not found' && fail "user without sudo sees a shell error: $out"

# A user whose sudo works: apt-get through sudo.
cp "$tmp/sudo" "$bin/sudo"
run 1000 "$build" package
[ $status -eq 0 ] || fail "user with sudo: status $status: $out"
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get .* install .* debhelper dpkg-dev$' "$FAKE_LOG" ||
  fail "user with sudo: $(cat "$FAKE_LOG")"
rm "$bin/sudo"

# clang's runtime: of the clang apt offers, known only after the update on
# a fresh machine; or of the clang that is installed.
FAKE_EMPTY_LISTS=1 run 0 "" fuzz
installs | grep -q ' libclang-rt-14-dev' ||
  fail "fuzz on a fresh machine installs '$(installs)', without libclang-rt-14-dev"
printf '#!/bin/sh\necho "Debian clang version 16.0.6 (15)"\n' >"$bin/clang"
chmod +x "$bin/clang"
has "$(PATH=$bin "$bin/sh" "$script" --list fuzz | tr '\n' ' ')" libclang-rt-16-dev ||
  fail "fuzz with clang 16 installed does not ask for libclang-rt-16-dev"
run 0 "$build clang libclang-rt-14-dev" fuzz
[ "$(installs)" = libclang-rt-16-dev ] || fail "fuzz with clang 16 installs '$(installs)'"
rm "$bin/clang"

run 0 "" bogus
[ $status -eq 2 ] || fail "an unknown subset: status $status"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install-deps cases passed"
