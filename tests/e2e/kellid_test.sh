# The web daemon in the sandbox: started by "survey -w" from the program
# directory, a second daemon is refused by the pid-file lock (status 255,
# the daemon's message), SIGTERM ends it with status 0, and the session
# pages are served: the home page names the newest session, the report page
# shows the stored report and refuses a name that is no stored session, and
# the options page's session pages reach every stored session.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

cat >"$scratch/kellid.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
mkdir -p /var/vexlan/survey
cp /tmp/report.txt /var/vexlan/survey/survey2002-05-06-14-03-59.txt
url=http://127.0.0.1:2301

step "started by survey -w"
cd / && /opt/vexlan/survey/survey -w; echo "status $?"
i=0
while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
[ -n "$pid" ] && kill -0 "$pid" && echo "running"

step "second start refused"
/opt/vexlan/survey/survey -w; echo "status $?"
cd /opt/vexlan/survey && ./kellid; echo "status $?"

step "home page"
curl -s "$url/Survey" | grep -o 'Survey.Htm?survey2002-05-06-14-03-59.txt' | head -1

step "report page"
curl -s "$url/Survey/Survey.Htm?survey2002-05-06-14-03-59.txt" >/tmp/page
grep -c '<a name="Hardware Information">' /tmp/page
grep -c 'Primary Session' /tmp/page | sed 's/^[1-9][0-9]*$/some/'

step "refused name"
curl -s "$url/Survey/Survey.Htm?../../../etc/passwd" >/tmp/refused
grep -c 'root:' /tmp/refused
grep -c 'ERROR: Could not open Survey text file' /tmp/refused | sed 's/^[1-9][0-9]*$/some/'

step "session pages"
# 25 stored sessions: the options page shows ten a page; following its
# "Older sessions" links reaches each one once, newest first.
d=1
while [ $d -le 24 ]; do
  printf 'x\n' >/var/vexlan/survey/survey2003-01-$(printf %02d $d)-08-00-00.txt
  d=$((d + 1))
done
: >/tmp/seen
next="/Survey/Options.Htm"
pages=0
while [ -n "$next" ] && [ $pages -lt 10 ]; do
  curl -s "$url$next" >/tmp/options
  grep -o 'name=o2 value="survey[^"]*"' /tmp/options | sed 's/.*value="//; s/"$//' >>/tmp/seen
  last_newer=$(grep -o 'id="newer" href="[^"]*"' /tmp/options | sed 's/.*href="//; s/"$//')
  next=$(grep -o 'id="older" href="[^"]*"' /tmp/options | sed 's/.*href="//; s/"$//')
  pages=$((pages + 1))
done
echo "pages $pages"
echo "sessions $(wc -l </tmp/seen)"
echo "distinct $(sort -u /tmp/seen | wc -l)"
ls /var/vexlan/survey | grep '^survey' | sort -r >/tmp/stored
cmp -s /tmp/seen /tmp/stored && echo "every stored session, newest first"
echo "last page links back to $last_newer"
curl -s "$url/Survey/Options.Htm?Page=../1" | grep -o 'Sessions [0-9]* to [0-9]* of [0-9]*'

step "stopped by SIGTERM"
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && echo "still running" || echo "gone"
SCRIPT

SANDBOX_BIND="$scratch/kellid.sh:/tmp/kellid.sh $SURVEY_SOURCE_DIR/tests/golden/reports/sample-server-3.txt:/tmp/report.txt" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/kellid.sh
expect_status "kellid checks" 0
expect_text "kellid checks: stdout" "$scratch/out" "== started by survey -w
status 0
running
== second start refused
status 255
status 255
== home page
Survey.Htm?survey2002-05-06-14-03-59.txt
== report page
1
some
== refused name
0
some
== session pages
pages 3
sessions 25
distinct 25
every stored session, newest first
last page links back to /Survey/Options.Htm?Page=1
Sessions 1 to 10 of 25
== stopped by SIGTERM
gone
"
expect_text "kellid checks: stderr" "$scratch/err" "survey:  kellid is already running: Exiting
survey:  ./kellid is already running: Exiting
"
