# Helpers shared by the end-to-end tests; source it with
#   . "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
# It makes $scratch, a private directory in the build tree removed at exit,
# and gives the checks below. Each check names what failed and exits 1.

set -eu
: "${SURVEY_SANDBOX:?run through ctest (SURVEY_SANDBOX unset)}"
: "${SURVEY_BINARY_DIR:?run through ctest (SURVEY_BINARY_DIR unset)}"
scratch=$(mktemp -d "$SURVEY_BINARY_DIR/e2e.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# sandbox OUT ERR COMMAND...: runs COMMAND in a fresh sandbox with its
# standard output and error in the files OUT and ERR; sets $rc.
sandbox() {
  out=$1 err=$2
  shift 2
  rc=0
  sh "$SURVEY_SANDBOX" "$@" >"$out" 2>"$err" || rc=$?
  if [ "$rc" = 125 ]; then
    cat "$err" >&2
    fail "the sandbox could not be set up"
  fi
}

# expect_status WHAT WANT: $rc must be WANT.
expect_status() {
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, want $2"
}

# expect_file WHAT FILE EXPECTED-FILE: byte-for-byte equality, with a diff.
expect_file() {
  if ! cmp -s "$2" "$3"; then
    echo "--- want / +++ got ($1)" >&2
    diff -u "$3" "$2" >&2 || true
    fail "$1: output differs"
  fi
}

# expect_text WHAT FILE TEXT: FILE holds exactly TEXT (printf format-free).
expect_text() {
  printf '%s' "$3" >"$scratch/.want"
  expect_file "$1" "$2" "$scratch/.want"
}

# For the browser tests: ends the test as skipped on a machine without the
# browser packages (tools/install-deps.sh installs them) and fails on any
# other trouble of the Selenium harness.
need_browser() {
  _rc=0
  _lacks=$(/usr/bin/python3 "$SURVEY_SOURCE_DIR/tests/browser/browser.py" --check) || _rc=$?
  if [ "$_rc" = 3 ]; then
    echo "SKIP: browser test needs $_lacks"
    exit 0
  fi
  [ "$_rc" = 0 ] || fail "browser harness check: status $_rc: $_lacks"
}
