#!/usr/bin/env bash
# libkest.so exports exactly the names the public headers declare, each
# defined with C linkage, under the soname libkest.so.1.
#   exported_symbols.sh CC INCLUDE_DIR LIBKEST_SO SYMBOL_LISTER
set -euo pipefail
cc=$1 include=$2 library=$3 lister=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$lister" "$cc" "$include" >"$work/declared"
# The version node (KEST_1) is no symbol of the API.
nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort -u >"$work/exported"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
status=0
if [ "$soname" != "libkest.so.1" ]; then
  echo "FAIL: soname is '$soname', not libkest.so.1"; status=1
fi
if ! diff -u --label declared --label exported "$work/declared" "$work/exported"; then
  echo "FAIL: '-' lines are declared in $include/kest but not exported (missing, or C++ linkage);"
  echo "      '+' lines are exported but declared in no public header"
  status=1
fi
[ "$status" -eq 0 ] && echo "libkest.so.1 exports the $(wc -l <"$work/declared") names of the public headers, no other"
exit "$status"
