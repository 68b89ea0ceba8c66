#!/usr/bin/env bash
# The tree's one style (.clang-format) over every tracked C++ file.
#   scripts/check-format.sh          lists each file that differs; fails if any
#   scripts/check-format.sh --fix    formats them in place
#   scripts/check-format.sh FILE...  the same for the given files only
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
cf=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$cf" ]; then
  echo "check-format: clang-format is not installed (scripts/packages.d/base.list)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ $fix = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$cf" -i --style=file
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$cf" --dry-run --Werror --style=file "$f" >/dev/null 2>&1; then
    echo "$f"
    bad=$((bad + 1))
  fi
done
if [ $bad -gt 0 ]; then
  echo "check-format: $bad file(s) differ from .clang-format; scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
