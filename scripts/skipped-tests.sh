#!/usr/bin/env bash
# skipped-tests.sh BUILD_DIR: after ctest, lists the tests of its last run that were skipped,
# one a line with the reason the test gave (GTEST_SKIP's message, or a script's "skipped:"
# line), read from CTest's log of that run. Prints nothing when none was skipped.
set -euo pipefail
log="${1:?usage: skipped-tests.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = ""; within = 0; next }
  # GoogleTest writes "{file}:{line}: Skipped", the message, then "[  SKIPPED ] {name} (...)".
  /^[^ ].*:[0-9]+: Skipped$/ { within = 1; next }
  within && /^\[  SKIPPED \] / { within = 0; next }
  within && NF { reason = reason (reason == "" ? "" : " ") $0; next }
  # A script test (exit status 77) says "skipped: {reason}".
  /^skipped: / { reason = substr($0, 10); next }
  /^Skip regular expression found in output|^Test Skipped/ {
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }' "$log" | sort)
if [ -n "$skipped" ]; then
  echo "Skipped tests, with their reasons:"
  echo "$skipped"
fi
