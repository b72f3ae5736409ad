#!/usr/bin/env bash
# Installs the build into a throw-away DESTDIR, then builds examples/ with
# its own Makefile against that tree only (pkg-config, no path into the
# source or build tree), once with the shared library and once --static, and
# runs both in the appliance sandbox, each adding a user with a password
# (its Samba hash converts the password with ICU: a static program must
# have ICU linked in, as it cannot load it).
#   install_example.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/usr/local
DESTDIR=$work/root cmake --install "$build" --prefix "$prefix" >"$work/install.log"
tree=$work/root$prefix

fail() { echo "FAIL: $*"; exit 1; }
for f in include/kest/kest.h lib/libkest.a lib/libkest_platform_linux.a lib/libkest.so lib/libkest.so.1 \
         lib/libkest.so.1.0.0 lib/pkgconfig/kest.pc lib/cmake/kest/kestConfig.cmake \
         libexec/kest/updater bin/kestsim bin/kest-eventlog bin/kest-verify-package bin/kest-sandbox; do
  [ -e "$tree/$f" ] || fail "make install left no $prefix/$f"
done
[ "$(readlink "$tree/lib/libkest.so")" = libkest.so.1 ] || fail "libkest.so does not point at libkest.so.1"
[ "$(readlink "$tree/lib/libkest.so.1")" = libkest.so.1.0.0 ] || fail "libkest.so.1 does not point at libkest.so.1.0.0"

export PKG_CONFIG_PATH=$tree/lib/pkgconfig
flags=$(pkg-config --cflags --libs --static kest)
case " $flags " in
  *"$source"*|*"$build"*) fail "pkg-config points into the source or build tree: $flags" ;;
esac

cp "$source/examples/kest-example.c" "$source/examples/Makefile" "$work/"
mkdir -p "$work/shared" "$work/static"
make -s -C "$work" -f "$work/Makefile" VPATH="$work" -o /dev/null kest-example \
  CFLAGS="-Wall -Wextra -Werror" >"$work/shared.log" 2>&1 || { cat "$work/shared.log"; fail "shared build"; }
mv "$work/kest-example" "$work/shared/"
# A static glibc program warns that account lookups load NSS at run time.
make -s -C "$work" -f "$work/Makefile" kest-example PKGFLAGS=--static LDFLAGS=-static \
  CFLAGS="-Wall -Wextra -Werror" >"$work/static.log" 2>&1 || { cat "$work/static.log"; fail "static build"; }
mv "$work/kest-example" "$work/static/"
readelf -d "$work/shared/kest-example" | grep -q 'NEEDED.*libkest.so.1' || fail "the shared build does not use libkest.so.1"
readelf -d "$work/static/kest-example" | grep -q NEEDED && fail "the static build needs shared libraries"
# ICU's own plug-in loader references dlopen unused; the library must not.
grep -B1 "Using 'dlopen'" "$work/static.log" | grep -q libkest &&
  { cat "$work/static.log"; fail "the static build's libkest.a would load ICU with dlopen"; }

appliance=$work/appliance
mkdir -p "$appliance"
"$tree/bin/kest-sandbox" --init "$appliance"
# The code page as an appliance not yet updated past build 807 keeps it.
printf 'model="KS-407"\ncodepage="850"\n' >"$appliance/etc/kestinfo.conf"
printf 'root:x:0:0::/root:/bin/sh\nalice:x:1026:100::/var/services/homes/alice:/bin/sh\n' >"$appliance/etc/passwd"
# The user database mirrors all of the account files, as on every appliance.
printf 'root:*:0:0:99999:7:::\nalice:*:0:0:99999:7:::\n' >"$appliance/etc/shadow"
: >"$appliance/etc/kestuser.conf"
printf 'root:x:0:\nusers:x:100:alice\n' >"$appliance/etc/group"
mkdir -p "$appliance/usr/kest/etc/private"
: >"$appliance/usr/kest/etc/private/smbpasswd"
for kind in shared static; do
  out=$("$tree/bin/kest-sandbox" --root "$appliance" --ro-bind "$work" --env LD_LIBRARY_PATH="$tree/lib" -- \
        "$work/$kind/kest-example" /etc/kestinfo.conf model /var/log/kestsys.log "${kind}user" secret 2>&1) ||
    { echo "$out"; fail "the $kind example failed"; }
  echo "--- $kind:"; echo "$out"
  grep -q '^/etc/kestinfo.conf: model = KS-407$' <<<"$out" || fail "$kind: the key was not read"
  grep -q "^added the user ${kind}user\$" <<<"$out" || fail "$kind: the user was not added"
  grep -q "^  ${kind}user (uid [0-9]*, gid 100)\$" <<<"$out" || fail "$kind: the new user was not listed"
  grep -q "^${kind}user:[0-9]*:[0-9A-F]\{32\}:[0-9A-F]\{32\}:" "$appliance/usr/kest/etc/private/smbpasswd" ||
    fail "$kind: the user has no Samba password hashes"
  grep -q '^  alice (uid 1026, gid 100)$' <<<"$out" || fail "$kind: alice was not listed"
  grep -q 'event 0x11100001: kest-example | .* | kest-example | ran |  | $' <<<"$out" || fail "$kind: the event was not read back"
done
echo "installed tree complete; the example built shared and static from it alone, ran and added a user"
