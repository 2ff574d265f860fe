# The relay in a real browser, in the sandbox's own network: a primary on
# 2301 and a second instance (tests/server_host/secondary_host.cpp) on
# 49501+. Headless Chromium opens the second instance's page straight and
# through "/Proxy/127_0_0_1/<port>/...", and both must render the same text,
# styles, image, script result and pixels, with no SEVERE console entry; a
# relay URL naming a foreign address is refused. Screenshots and the console
# log are kept in $SURVEY_BINARY_DIR/browser-artifacts/browser_relay/.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
host=$SURVEY_BINARY_DIR/tests/server_host/server_secondary_host
harness=$SURVEY_SOURCE_DIR/tests/browser
[ -x "$host" ] || fail "no test host at $host"

need_browser

cat >"$scratch/run.sh" <<'SCRIPT'
set -u
host=$1 harness=$2
data=/tmp/wbem
mkdir -p "$data"
pids=""
start() {  # start NAME: sets $port
  name=$1
  mkdir -p "/tmp/$name"
  HOST_NAME=$name "$host" "$data" 2301 49501 49510 >"/tmp/$name/out" 2>"/tmp/$name/err" &
  pid=$!
  pids="$pids $pid"
  i=0
  while ! grep -q '^port ' "/tmp/$name/out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "$name did not start"; cat "/tmp/$name/err"; exit 1; fi
    sleep 0.1
  done
  port=$(sed -n 's/^port //p' "/tmp/$name/out")
}
start primary
[ "$port" = 2301 ] || { echo "primary on $port, not 2301"; exit 1; }
start second
sp=$port
rc=0
/usr/bin/python3 "$harness/relay_check.py" "http://127.0.0.1:2301" "$sp" || rc=$?
for pid in $pids; do
  kill -TERM $pid
  wait $pid || { echo "instance $pid ended with status $?"; rc=1; }
done
exit $rc
SCRIPT

sandbox "$scratch/out" "$scratch/err" sh "$scratch/run.sh" "$host" "$harness"
cat "$scratch/out"
cat "$scratch/err" >&2
expect_status "browser checks" 0
grep -q '^PASS relayed_page_looks_the_same$' "$scratch/out" || fail "the relayed page did not look the same"
grep -q '^PASS foreign_address_is_refused$' "$scratch/out" || fail "the foreign relay URL was not refused"
if grep -q '^FAIL' "$scratch/out"; then fail "a browser case failed"; fi
