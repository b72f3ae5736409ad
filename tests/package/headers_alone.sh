#!/usr/bin/env bash
# Every public header compiles on its own, as C11 and as C++17, without a
# warning: it includes what it needs and nothing of C++ shows through. (C++
# without -pedantic: the containers end in C99 flexible array members,
# which g++ and clang++ accept.)
#   headers_alone.sh CC CXX INCLUDE_DIR
set -euo pipefail
cc=$1 cxx=$2 include=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for header in "$include"/kest/*.h; do
  name=kest/$(basename "$header")
  # (A header of macros alone would leave C an empty translation unit.)
  printf '#include <%s>\ntypedef int header_alone;\n' "$name" >"$work/alone.c"
  # Twice: the include guard must hold.
  printf '#include <%s>\n#include <%s>\nint main() { return 0; }\n' "$name" "$name" >"$work/alone.cpp"
  if ! "$cc" -std=c11 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I "$include" "$work/alone.c"; then
    echo "FAIL: $name alone as C11"; failed=1
  fi
  if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I "$include" "$work/alone.cpp"; then
    echo "FAIL: $name alone as C++17"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "every header of $include/kest compiles alone as C11 and C++17"
exit "$failed"
