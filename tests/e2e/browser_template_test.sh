# Template escaping in a real browser, in the sandbox's own network: the
# template host serves tests/fixtures/browser/ under "/T", and headless
# Chromium opens its echo page with hostile values (include markers, script
# elements, attribute and string breaks, CR LF). Each must show as text in
# HTML, attributes, script strings and links, with no file content, no
# script run and no SEVERE console entry. Screenshots and the console log
# are kept in $SURVEY_BINARY_DIR/browser-artifacts/browser_template/.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
host=$SURVEY_BINARY_DIR/tests/server_host/server_template_host
fixtures=$SURVEY_SOURCE_DIR/tests/fixtures/browser
harness=$SURVEY_SOURCE_DIR/tests/browser
[ -x "$host" ] || fail "no test host at $host"

need_browser

cat >"$scratch/run.sh" <<'SCRIPT'
set -u
host=$1 fixtures=$2 harness=$3
mkdir -p /tmp/run /tmp/data
"$host" "$fixtures" /tmp/data >/tmp/run/out 2>/tmp/run/err &
pid=$!
i=0
while ! grep -q '^port ' /tmp/run/out 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "host did not start"; cat /tmp/run/err; exit 1; fi
  sleep 0.1
done
port=$(sed -n 's/^port //p' /tmp/run/out)
rc=0
/usr/bin/python3 "$harness/template_check.py" "http://127.0.0.1:$port" || rc=$?
kill -TERM $pid
wait $pid || { echo "host ended with status $?"; cat /tmp/run/err; rc=1; }
exit $rc
SCRIPT

sandbox "$scratch/out" "$scratch/err" sh "$scratch/run.sh" "$host" "$fixtures" "$harness"
cat "$scratch/out"
cat "$scratch/err" >&2
expect_status "browser checks" 0
grep -q '^PASS file_include$' "$scratch/out" || fail "the include case did not pass"
if grep -q '^FAIL' "$scratch/out"; then fail "a browser case failed"; fi
