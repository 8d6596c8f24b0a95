#!/usr/bin/env bash
# scripts/failure-digest against the logs of a real ctest run: a small CTest project made here,
# whose tests fail each in its own way (failed checks with long messages, a time-out, crashes,
# a sanitizer's report, a flood of output, a pass pattern not found), is run as scripts/test runs
# the project's tests, and the digest must name each failed test with how it ended and show each
# failed check's whole message, and nothing of a passed test.
# Usage: failure_digest_test.sh FAILURE_DIGEST CMAKE CTEST
set -euo pipefail
digest="$1"
cmake="$2"
ctest="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/qelt-digest-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/build"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Each test is a small script; its name in CTest is "digest.<file name>".
cat >"$work/src/pass.sh" <<'EOF'
echo '[ RUN      ] Fine.Case'
echo '/src/fine.cpp:1: Failure (a line of a passed test, never shown)'
echo '[       OK ] Fine.Case (0 ms)'
EOF
# Two failed checks whose messages are longer than five lines, one with a blank line in it, and
# an exception; around them, lines that are not part of any message.
cat >"$work/src/checks.sh" <<'EOF'
cat <<'OUT'
[==========] Running 2 tests from 1 test suite.
[ RUN      ] Sign.Compares
log line before the failure
/src/sign_test.cpp:41: Failure
Expected equality of these values:
  signature.size()
    Which is: 3
  expected.size()
    Which is: 64
With diff:
@@ -1 +1 @@
-abc

+def
/src/sign_test.cpp:42: Failure
Value of: token.logged_in()
  Actual: false
Expected: true
first line of the note
second line of the note
third line of the note
[  FAILED  ] Sign.Compares (1 ms)
[ RUN      ] Sign.Throws
unknown file: Failure
C++ exception with description "no key" thrown in the test body.
[  FAILED  ] Sign.Throws (0 ms)
[----------] 2 tests from Sign (1 ms total)
[  FAILED  ] 2 tests, listed below:
OUT
exit 1
EOF
cat >"$work/src/timeout.sh" <<'EOF'
echo '[ RUN      ] Slow.Case'
exec sleep 30
EOF
cat >"$work/src/segv.sh" <<'EOF'
echo '[ RUN      ] Crash.Case'
kill -SEGV $$
EOF
cat >"$work/src/abort.sh" <<'EOF'
echo '[ RUN      ] Abort.Case'
kill -ABRT $$
EOF
cat >"$work/src/sanitizer.sh" <<'EOF'
echo '[ RUN      ] Freed.Case'
echo '==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010'
echo '    #0 0x4011 in use /src/freed.cpp:9'
echo 'SUMMARY: AddressSanitizer: heap-use-after-free /src/freed.cpp:9 in use'
exit 1
EOF
# One failed check whose message goes on and on.
cat >"$work/src/flood.sh" <<'EOF'
echo '[ RUN      ] Flood.Case'
echo '/src/flood.cpp:7: Failure'
i=1
while [ "$i" -le 300 ]; do echo "flood line $i"; i=$((i + 1)); done
echo '[  FAILED  ] Flood.Case (5 ms)'
exit 1
EOF
# Ends well, but its output lacks what CTest was told to look for (the log has no "Test Failed."
# line for it): the digest of the next test must not take its lines.
cat >"$work/src/pattern.sh" <<'EOF'
echo '[ RUN      ] Filter.Case'
echo '/src/filter.cpp:3: Failure'
echo 'Value of: selected'
echo '[  FAILED  ] Filter.Case (0 ms)'
EOF
{
  echo 'cmake_minimum_required(VERSION 3.16)'
  echo 'project(digest NONE)'
  echo 'enable_testing()'
  for test in pass checks timeout segv abort sanitizer flood pattern; do
    echo "add_test(NAME digest.$test COMMAND sh \${CMAKE_SOURCE_DIR}/$test.sh)"
  done
  echo 'set_tests_properties(digest.timeout PROPERTIES TIMEOUT 1)'
  echo 'set_tests_properties(digest.pattern PROPERTIES PASS_REGULAR_EXPRESSION "PASSED")'
} >"$work/src/CMakeLists.txt"

"$cmake" -S "$work/src" -B "$work/build" >"$work/configure.out" 2>&1 ||
  { cat "$work/configure.out" >&2; fail "the test project did not configure"; }
# As scripts/test runs ctest, with the console kept in its log; every test but one fails.
if (cd "$work/build" && "$ctest" -j 8 --output-on-failure \
  --output-log Testing/Temporary/LastTestsConsole.log >"$work/ctest.out" 2>&1); then
  fail "ctest passed the failing tests"
fi
temporary="$work/build/Testing/Temporary"
"$digest" "$temporary/LastTest.log" "$temporary/LastTestsFailed.log" \
  "$temporary/LastTestsConsole.log" >"$work/digest.out"

{
  cat <<'EOF'

Why the failing tests failed:
== digest.checks: 3 failed checks
   /src/sign_test.cpp:41: Failure
   Expected equality of these values:
     signature.size()
       Which is: 3
     expected.size()
       Which is: 64
   With diff:
   @@ -1 +1 @@
   -abc
   
   +def
   /src/sign_test.cpp:42: Failure
   Value of: token.logged_in()
     Actual: false
   Expected: true
   first line of the note
   second line of the note
   third line of the note
   unknown file: Failure
   C++ exception with description "no key" thrown in the test body.
== digest.timeout: timed out
== digest.segv: crashed (SEGFAULT)
== digest.abort: crashed (Subprocess aborted)
== digest.sanitizer: crashed: a sanitizer report, then a non-zero exit (Failed)
   ==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
   SUMMARY: AddressSanitizer: heap-use-after-free /src/freed.cpp:9 in use
== digest.flood: 1 failed check
   /src/flood.cpp:7: Failure
EOF
  # 200 lines in all: the failure line and the first 199 of its message; 101 left out.
  for ((i = 1; i <= 199; i++)); do echo "   flood line $i"; done
  cat <<'EOF'
   ... and 101 more lines, left out
== digest.pattern: 1 failed check; Required regular expression not found. Regex=[PASSED]
   /src/filter.cpp:3: Failure
   Value of: selected
EOF
} >"$work/expected.out"

if ! diff -u "$work/expected.out" "$work/digest.out" >"$work/diff.out"; then
  echo "--- the digest, as expected (-) and as printed (+):" >&2
  cat "$work/diff.out" >&2
  echo "--- what ctest printed:" >&2
  head -n 60 "$work/ctest.out" >&2
  fail "the digest does not say how each test ended and why"
fi
echo "The digest names each failed test with how it ended and shows whole messages"
