# The web daemon in a real browser, in the sandbox's own network, over the
# sample machine image and the stand-in crontab: an administrator set by the
# INI "Account" line logs in on /vxllogin.htm in headless Chromium, sees the
# stored sessions, reads a report through its table of contents, compares
# two sessions, takes a new capture, sets and clears the schedule and logs
# out; a page of another origin and an anonymous browser cannot capture or
# schedule; the login lasts through repeated loads of the frame pages. No
# page may log a SEVERE console entry. Screenshots and the console log
# are kept in $SURVEY_BINARY_DIR/browser-artifacts/browser_kellid/.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
harness=$SURVEY_SOURCE_DIR/tests/browser
machine=$SURVEY_MACHINES/sample-server
[ -d "$machine" ] || fail "no machine image $machine"

need_browser

export SURVEY_MACHINE="$machine"
# Root's other job must outlive every rewrite of the table.
export SANDBOX_CRONTAB="$scratch/table"
printf '0 3 * * * /usr/local/bin/backup # nightly\n' >"$SANDBOX_CRONTAB"

cat >"$scratch/run.sh" <<'SCRIPT'
set -u
harness=$1
url=http://127.0.0.1:2301
printf '[DefaultUserGroups]\nAccount=administrator:Br0wser-pass;administrator\n' \
  >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini

# Two stored sessions, captured from the image and stored under the names
# the report directory uses.
mkdir -p /var/vexlan/survey /tmp/cap
/opt/vexlan/survey/survey -o /tmp/cap/first.txt >/tmp/cap/log 2>&1 || { echo "first capture failed"; cat /tmp/cap/log; exit 1; }
/opt/vexlan/survey/survey -o /tmp/cap/second.txt >>/tmp/cap/log 2>&1 || { echo "second capture failed"; cat /tmp/cap/log; exit 1; }
cp /tmp/cap/first.txt /var/vexlan/survey/survey2002-05-06-14-03-59.txt
cp /tmp/cap/second.txt /var/vexlan/survey/survey2002-05-07-10-00-00.txt

cd / && /opt/vexlan/survey/survey -w || { echo "survey -w failed with status $?"; exit 1; }
i=0
while ! curl -s -o /dev/null "$url/"; do
  i=$((i + 1))
  [ $i -le 100 ] || { echo "kellid did not answer"; exit 1; }
  sleep 0.1
done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)

rc=0
KELLID_PASSWORD=Br0wser-pass KELLID_REPORTS=/var/vexlan/survey \
  /usr/bin/python3 "$harness/kellid_check.py" "$url" || rc=$?
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && { echo "kellid did not stop"; rc=1; }
exit $rc
SCRIPT

SANDBOX_BIND="$scratch/run.sh:/tmp/run.sh" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/run.sh "$harness"
cat "$scratch/out"
cat "$scratch/err" >&2
expect_status "browser checks" 0
if grep -q '^FAIL' "$scratch/out"; then fail "a browser case failed"; fi
for case in login survey_pages session_list report_contents compare capture schedule cross_site_changes logout \
    anonymous_changes login_survives_frames; do
  grep -q "^PASS $case\$" "$scratch/out" || fail "the case $case did not pass"
done
expect_text "crontab after the browser checks" "$SANDBOX_CRONTAB" "0 3 * * * /usr/local/bin/backup # nightly
"
echo PASS
