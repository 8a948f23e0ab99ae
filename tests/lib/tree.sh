# Shell helpers shared by the tests that compare conversion output trees.
# Source it; the caller's failures are counted in $failures.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The tree as text: every folder, and every file with its checksum; the
# destination's run record (.corvalis) left out.
tree() {
  (cd "$1" && find . -path ./.corvalis -prune -o -type d -print | sort &&
    find . -path ./.corvalis -prune -o -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
# Ends the test: exit 1 with the count when anything failed.
finish() {  # test name
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures failure(s)"
    exit 1
  fi
  echo "$1: all passed"
}
