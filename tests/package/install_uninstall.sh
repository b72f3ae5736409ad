#!/usr/bin/env bash
# make install and make uninstall staged below a DESTDIR: the record names
# only paths in the stage, an uninstall with another DESTDIR is refused
# without touching anything, and undoing the install leaves the stage as
# empty as it was, the directories the install made included, while a
# directory that was there before stays.
#   install_uninstall.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
stage=$work/stage record=$work/record
mkdir -p "$stage/opt/kest/share"
: >"$stage/opt/kest/share/kept"

DESTDIR=$stage "$source/scripts/kest-install" "$build" /opt/kest "$record" >"$work/install.log"
[ -x "$stage/opt/kest/libexec/kest/updater" ] || fail "nothing installed under the stage"
[ "$(head -n 1 "$record")" = "destdir $stage" ] || fail "the record does not name the DESTDIR: $(head -n 1 "$record")"
outside=$(tail -n +2 "$record" | grep -v "^\(file\|dir\) $stage/" || true)
[ -z "$outside" ] || fail "the record names paths outside the stage: $outside"
grep -qx "dir $stage/opt/kest/bin" "$record" || fail "the directories the install made are not recorded"
grep -qx "dir $stage/opt/kest" "$record" && fail "a directory that was there before is recorded as made"

before=$(cd "$work" && find stage | sort)
"$source/scripts/kest-uninstall" "$record" /elsewhere >"$work/refused.log" 2>&1 && fail "an uninstall for another DESTDIR ran"
grep -q "went to DESTDIR=$stage" "$work/refused.log" || { cat "$work/refused.log"; fail "the refusal does not say where"; }
[ "$(cd "$work" && find stage | sort)" = "$before" ] || fail "the refused uninstall changed the stage"

# Without a DESTDIR, as a plain make uninstall: the record's stage, never "/".
"$source/scripts/kest-uninstall" "$record" >"$work/uninstall.log"
left=$(cd "$stage" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./opt ./opt/kest ./opt/kest/share ./opt/kest/share/kept " ] || fail "the stage still holds: $left"
[ ! -e "$record" ] || fail "the record outlived the uninstall"

# A stage that did not exist ends empty.
DESTDIR=$work/fresh "$source/scripts/kest-install" "$build" /usr/local "$record" >"$work/install.log"
"$source/scripts/kest-uninstall" "$record" "$work/fresh" >"$work/uninstall.log"
[ -z "$(ls -A "$work/fresh")" ] || fail "the fresh stage is not empty: $(cd "$work/fresh" && find . -mindepth 1)"
echo "staged install undone inside the stage only, leaving it as it was"
