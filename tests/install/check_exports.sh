#!/usr/bin/env bash
# Checks a deliverable's dynamic symbol table against the public headers: every
# function and variable the headers export is defined, and nothing of the C++
# standard library is.
# Usage: check_exports.sh LIBRARY INCLUDE_DIR
set -u
lib=$1
incdir=$2
command -v nm >/dev/null || { echo "nm not found"; exit 1; }
[ -f "$lib" ] || { echo "no library $lib"; exit 1; }

defined=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
[ -n "$defined" ] || { echo "$lib exports nothing"; exit 1; }

# Declarations carrying an export attribute; the name is the last word before
# '(' (functions) or before '[' / ';' (variables).
export_attr='^[[:space:]]*(SF_EXPORT|QZKS_EXPORT|QZED_EXPORT|VX4STR_EXPORT|__attribute__\(\(visibility\("default"\)\)\))'
declared=$( (grep -hE "$export_attr" "$incdir"/*.h || true) |
  sed -E 's/__attribute__\(\(visibility\("default"\)\)\)//' |
  sed -nE 's/^[^(;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*(\(|\[[^]]*\][[:space:]]*;|;).*/\1/p' | sort -u)
count=$(printf '%s\n' "$declared" | grep -c .)
if [ "$count" -lt 100 ]; then
  echo "only $count exported declarations found in $incdir: the header scan is broken"
  exit 1
fi

fail=0
missing=$(comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "$defined"))
if [ -n "$missing" ]; then
  echo "declared in the public headers but not exported by $(basename "$lib"):"
  printf '  %s\n' $missing
  fail=1
fi
leaked=$(printf '%s\n' "$defined" | grep -E '^(_ZNSt|_ZNKSt|_ZSt|_ZNSs|_ZNKSs|_ZN9__gnu_cxx|_ZTISt|_ZTSSt|_ZTVSt)' || true)
if [ -n "$leaked" ]; then
  echo "C++ standard library symbols exported by $(basename "$lib"): $(printf '%s\n' "$leaked" | wc -l)"
  printf '%s\n' "$leaked" | head -20 | sed 's/^/  /'
  fail=1
fi
[ $fail -eq 0 ] && echo "$(basename "$lib"): $count exported declarations present, no C++ library symbols"
exit $fail
