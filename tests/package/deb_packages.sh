#!/usr/bin/env bash
# make deb's packages: libkest1 (the shared library), libkest-dev (headers,
# static libraries, kest.pc, the CMake package) and kest-tools (the
# programs), each with the dependencies its files need.
#   deb_packages.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
deb() { ls "$work"/"$1"_*.deb 2>/dev/null | head -n1; }
field() { dpkg-deb -f "$1" "$2"; }
# Listings are read whole before they are searched: under pipefail, grep -q
# leaving a pipe early would fail dpkg-deb with a broken pipe.
listing() { dpkg-deb -c "$1"; }
holds() { awk '{ print $6 }' <<<"$(listing "$1")" | grep -qx "./$2" || fail "$(basename "$1") holds no /$2"; }

for name in libkest1 libkest-dev kest-tools; do
  [ -n "$(deb $name)" ] || fail "no $name package (made: $(ls "$work"/*.deb 2>/dev/null))"
  dpkg-deb -I "$(deb $name)" >/dev/null || fail "$name is no valid package"
done
lib=$(deb libkest1) dev=$(deb libkest-dev) tools=$(deb kest-tools)

holds "$lib" usr/lib/libkest.so.1.0.0
grep -q ' ./usr/lib/libkest.so.1 -> libkest.so.1.0.0$' <<<"$(listing "$lib")" || fail "libkest1 lacks the soname link"
grep -q 'libkest\.so$' <<<"$(listing "$lib")" && fail "libkest1 holds the development link libkest.so"
for f in usr/include/kest/kest.h usr/lib/libkest.a usr/lib/libkest_platform_linux.a usr/lib/pkgconfig/kest.pc \
         usr/lib/cmake/kest/kestConfig.cmake usr/lib/cmake/kest/kestTargets.cmake; do
  holds "$dev" "$f"
done
grep -q ' ./usr/lib/libkest.so -> libkest.so.1$' <<<"$(listing "$dev")" || fail "libkest-dev lacks libkest.so"
for f in usr/libexec/kest/updater usr/bin/kestsim usr/bin/updater-sim usr/bin/kest-eventlog usr/bin/kest-verify-package usr/bin/kest-sandbox usr/bin/kest-dd; do
  holds "$tools" "$f"
done

# The shared library needs ICU, Berkeley DB, libxcrypt, nettle and the C++
# runtime; the development package the library itself and what kest.pc
# requires; the tools bubblewrap for the sandbox.
depends=$(field "$lib" Depends)
for p in libc6 'libstdc\+\+6' 'libicu[0-9]*' libdb5.3 libcrypt1 'libnettle[0-9]*'; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "libkest1 does not depend on $p: $depends"
done
depends=$(field "$dev" Depends)
for p in 'libkest1 \(= 1\.0\.0\)' libicu-dev nettle-dev libdb5.3-dev libcrypt-dev; do
  grep -Eq "(^|, )$p" <<<"$depends" || fail "libkest-dev does not depend on $p: $depends"
done
grep -q bubblewrap <<<"$(field "$tools" Depends)" || fail "kest-tools does not depend on bubblewrap"
[ "$(field "$lib" Package)" = libkest1 ] || fail "libkest1's package name"

# Installed into a throw-away root, the tree is whole.
for p in "$lib" "$dev" "$tools"; do dpkg-deb -x "$p" "$work/root"; done
[ -x "$work/root/usr/libexec/kest/updater" ] && [ ! -e "$work/root/usr/bin/updater" ] && [ -L "$work/root/usr/lib/libkest.so" ] || fail "the unpacked tree is incomplete"
# Shipped stripped, the debugging information in the -dbgsym packages.
for f in usr/lib/libkest.so.1.0.0 usr/libexec/kest/updater usr/bin/kestsim; do
  readelf -S "$work/root/$f" | grep -q '\.debug_info' && fail "/$f is not stripped"
done
for name in libkest1-dbgsym kest-tools-dbgsym; do
  ls "$work/${name}"_*.ddeb >/dev/null 2>&1 || fail "no $name package (made: $(ls "$work"/*.*deb))"
done
echo "libkest1, libkest-dev and kest-tools hold their files stripped and name their dependencies"
