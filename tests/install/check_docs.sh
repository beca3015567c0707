#!/usr/bin/env bash
# Builds, runs or publishes every code block of docs/*.md by its fence label:
#   ```c program / ```cpp program   built against the build tree and run
#   ```c module / ```python module  published into the service
#   ```properties                   a logging configuration the service starts with
#   ```vx4 module / items / statements / prelude / setup  checked by the VX4 front end's tests
# Then checks that every call a host needs for each language appears in a
# program of docs/embedding.md.
# A ```c, ```cpp or ```python block without a label fails: every block is checked.
# Usage: check_docs.sh SOURCE_DIR LIB_DIR DOCS_PUBLISH CC CXX
set -u
src=$1 libdir=$2 publish=$3 cc=$4 cxx=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/qzkiv-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QZPATH=$libdir

# Split the blocks into files named <n>.<label words joined by '-'>.
for doc in "$src"/docs/*.md; do
  awk -v dir="$work" -v doc="$(basename "$doc")" '
    /^```/ && !inblock {
      label = substr($0, 4); gsub(/[[:space:]]+$/, "", label)
      if (label == "") { inblock = 1; file = ""; next }
      n++; kind = label; gsub(/ /, "-", kind)
      file = sprintf("%s/%s.%03d.%s", dir, doc, n, kind); inblock = 1; next
    }
    /^```[[:space:]]*$/ && inblock { inblock = 0; file = ""; next }
    inblock && file != "" { print > file }
  ' "$doc"
done

fail=0 count=0
for block in "$work"/*.md.*; do
  [ -e "$block" ] || continue
  name=$(basename "$block")
  kind=${name##*.}
  count=$((count + 1))
  case $kind in
    c-program)
      cp "$block" "$block.c"
      out=$("$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$src/include" "$block.c" "$libdir/qzkivpy3.so" \
            -Wl,-rpath,"$libdir" -o "$block.bin" 2>&1 && timeout 60 "$block.bin" 2>&1) ;;
    cpp-program)
      cp "$block" "$block.cpp"
      out=$("$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$src/include" "$block.cpp" "$libdir/qzkivpy3.so" \
            -Wl,-rpath,"$libdir" -o "$block.bin" 2>&1 && timeout 60 "$block.bin" 2>&1) ;;
    c-module) out=$(timeout 60 "$publish" c "$block" 2>&1) ;;
    python-module) out=$(timeout 60 "$publish" python "$block" 2>&1) ;;
    properties) out=$(timeout 60 "$publish" logconfig "$block" 2>&1) ;;
    # Checked by the VX4 front end's own tests (test_vx4front, VX4Docs); the
    # packages' examples run through the service in test_vx4package_programs.
    vx4-module|vx4-items|vx4-statements|vx4-prelude|vx4-setup) out="" ;;
    *) out="unlabelled or unknown code block ($kind): label it c program, c module, python module, ..."; false ;;
  esac
  if [ $? -ne 0 ]; then
    echo "FAILED $name"; echo "$out" | head -30 | sed 's/^/  /'; fail=1
  else
    echo "ok     $name"
  fi
done
[ $count -gt 0 ] || { echo "no code blocks found in $src/docs"; exit 1; }

# What a host calls on each road appears in a program of the embedding guide
# that the loop above built and ran: a name missing here is a call the guide
# never shows working.
host_api=(
  "every road|sfGetHandle sfShutdown sfNewUserContext sfNewModuleContext sfPublish sfGetCompilationMessages
    sfDeleteCompilationMessages sfCopyRevisionDictionary sfFreeRevisionDictionaryCopy sfSymCreate sfSymDestroy
    sfSymGetInputCount sfSymGetSize sfSymSetInt sfSymGetInt sfSymSetString sfSymGetString sfSymGetBigInt
    sfSymIsMissing sfSymSetMissing sfExecute sfInterruptRequest sfDeleteRevision sfDeleteModuleContext
    sfDeleteUserContext"
  "C|SF_LANG_C"
  "Python|SF_LANG_PYTHON"
  "VX4|SF_LANG_VX4 sfdsLoadOOTBPackages sfSetVX4Connection"
)
programs=("$work"/embedding.md.*.c-program "$work"/embedding.md.*.cpp-program)
for entry in "${host_api[@]}"; do
  road=${entry%%|*}
  for name in ${entry#*|}; do
    if ! grep -qw -- "$name" "${programs[@]}" 2>/dev/null; then
      echo "FAILED embedding.md: $name ($road) is in no program of the guide"; fail=1
    fi
  done
done
exit $fail
