# The web daemon start: already running, no program directory, no daemon,
# and a start in the background from the program directory.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

# The checks run from a script file: a command line that names the daemon
# would itself look like a running daemon to the process check.
cat >"$scratch/web.sh" <<'SCRIPT'
survey=/opt/vexlan/survey/survey
step() { echo "== $1"; }

step "no daemon installed"
rm -f /opt/vexlan/survey/kellid
$survey -w; echo "status $?"

step "already running"
# A running daemon holds the lock on its pid file; a process that only
# carries the daemon's name does not count.
cp /bin/sleep /tmp/kellid
/tmp/kellid 30 &
pid=$!
mkdir -p /var/spool/vexlan/wbem
flock -o /var/spool/vexlan/wbem/kellid.pid sleep 30 &
holder=$!
i=0
while flock -n /var/spool/vexlan/wbem/kellid.pid true && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
$survey -w; echo "status $?"
kill $pid $holder; wait $pid $holder 2>/dev/null

step "started from the program directory"
printf '#!/bin/sh\npwd >/tmp/started.tmp && mv /tmp/started.tmp /tmp/started\n' >/opt/vexlan/survey/kellid
chmod 755 /opt/vexlan/survey/kellid
$survey -w; echo "status $?"
i=0
while [ ! -e /tmp/started ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
cat /tmp/started

step "no program directory"
cp $survey /tmp/survey
umount /opt/vexlan/survey && rmdir /opt/vexlan/survey
/tmp/survey -w; echo "status $?"
SCRIPT

SANDBOX_BIND="$scratch/web.sh:/tmp/web.sh" sandbox "$scratch/out" "$scratch/err" sh /tmp/web.sh
expect_status "web checks" 0
expect_text "web checks: stdout" "$scratch/out" "== no daemon installed
status 255
== already running
status 255
== started from the program directory
status 0
/opt/vexlan/survey
== no program directory
status 255
"
expect_text "web checks: stderr" "$scratch/err" "Could not stat the Web Deamon:  kellid
survey:  kellid is already running: Exiting
Could not change Directory to /opt/vexlan/survey
"
echo PASS
