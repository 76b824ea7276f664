#!/usr/bin/env bash
# Runs test programs again and again beside a CPU load, to show up tests that
# depend on timing: scripts/stress-tests.sh ROUNDS 'tst_editing|tst_search'
# (ctest -R pattern; the build must be there).  Two busy workers (stress -c 2)
# load the machine while ctest runs two tests at a time; every round is
# reported and the script ends with the number of rounds that failed.
set -uo pipefail
cd "$(dirname "$0")/../build"
rounds=${1:-5}
pattern=${2:-.}
stress -c 2 >/dev/null 2>&1 &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null' EXIT
failed=0
for ((i = 1; i <= rounds; ++i)); do
  if QT_QPA_PLATFORM=offscreen ctest -j2 -R "$pattern" --output-on-failure >"stress-round-$i.log" 2>&1; then
    echo "round $i: passed ($(grep -o '[0-9]*% tests passed.*' "stress-round-$i.log" | head -1))"
  else
    failed=$((failed + 1))
    echo "round $i: FAILED, see build/stress-round-$i.log"
    grep -E '^FAIL!|Failed|\*\*\*' "stress-round-$i.log" | head -20
  fi
done
echo "$failed of $rounds rounds failed"
[ "$failed" -eq 0 ]
