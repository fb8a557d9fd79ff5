#!/usr/bin/env bash
# self_test.sh BUILD_DIR: doc_check.sh on documents whose outcome is known, so
# that a checker that ran nothing, or skipped what it should run, fails here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
fail() { echo "self_test: $*" >&2; exit 1; }
out=$(bash "$here/doc_check.sh" "$build" "$here" fixtures/passes.md 2>&1) ||
  fail "fixtures/passes.md should pass:"$'\n'"$out"
grep -q '^skip  fixtures/passes.md:.* (it would fail)$' <<<"$out" || fail "the skipped block's reason is not printed:"$'\n'"$out"
for doc in fails_status fails_marker fails_reason; do
  out=$(bash "$here/doc_check.sh" "$build" "$here" "fixtures/$doc.md" 2>&1) &&
    fail "fixtures/$doc.md should fail:"$'\n'"$out"
  grep -q "^FAIL  fixtures/$doc.md:" <<<"$out" || fail "no FAIL line naming fixtures/$doc.md:"$'\n'"$out"
done
echo "self_test: the checker passes what runs and fails the three faults"
