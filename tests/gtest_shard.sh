#!/bin/sh
# Runs one shard of a GoogleTest program (ctest sets GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX) and fails unless the shard ran every case it was given:
# a case that ends the process early must not take the cases after it along.
#   gtest_shard.sh CASES RESULT_XML PROGRAM [ARGS...]
expected=$1 result=$2
shift 2
mkdir -p "$(dirname "$result")"
rm -f "$result"
"$@" --gtest_output="xml:$result" || exit $?
# A case that ran (passed, failed or skipped) is status="run"; a disabled one
# is "notrun" and not among the expected.
ran=$(grep -c 'status="run"' "$result" 2>/dev/null) || ran=0
if [ "$ran" != "$expected" ]; then
  echo "gtest_shard.sh: $1 ran $ran of its $expected cases" >&2
  exit 1
fi
