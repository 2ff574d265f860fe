# The options page of the web daemon in the sandbox, over the sample
# machine image and the stand-in crontab: an anonymous user may choose
# options but neither capture, compare nor schedule (the login is asked
# for, no report file appears, root's table stays as it was); a change
# without the session's form token, and a request naming another site,
# are refused and change nothing.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

machine=$SURVEY_MACHINES/sample-server
[ -d "$machine" ] || fail "no machine image $machine"
export SURVEY_MACHINE="$machine"
export SANDBOX_CRONTAB="$scratch/table"
printf '0 3 * * * /usr/local/bin/backup # nightly\n' >"$SANDBOX_CRONTAB"

cat >"$scratch/options.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
mkdir -p /var/vexlan/survey
cp /tmp/report.txt /var/vexlan/survey/survey2002-05-06-14-03-59.txt
cp /tmp/report.txt /var/vexlan/survey/survey2002-05-07-10-00-00.txt
url=http://127.0.0.1:2301
cd / && /opt/vexlan/survey/survey -w >/dev/null
i=0
while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
reports() { ls /var/vexlan/survey | wc -l; }
# One browser session: its cookie in a jar, the form token from its page.
jar=/tmp/jar
post() { curl -s -b $jar -c $jar -o /tmp/answer -w '%{http_code}\n' "$@" "$url/Survey/Options.Htm"; }
token_of() { grep -o 'name="FormToken" value="[0-9a-f]*"' "$1" | head -1 | sed 's/.*value="//; s/"$//'; }

step "options page"
post -d 'l1=survey2002-05-06-14-03-59.txt'
grep -c '<select name=Sday size=1>' /tmp/answer
grep -c 'name="FormToken" value="[0-9a-f]\{32\}"' /tmp/answer
token=$(token_of /tmp/answer)

step "without the form token"
post -d 'i0=1'
post -d "i0=1&FormToken=0123456789abcdef0123456789abcdef"
post -d 'ps=Configure&STime=6&AmPm=PM&SInterval=Daily&SDay=Monday'
reports

step "anonymous capture"
post -d "i0=1&FormToken=$token" | sed 's/^30[0-9]$/login/'
reports

step "anonymous comparison"
post -d "o1=survey2002-05-06-14-03-59.txt&o2=survey2002-05-07-10-00-00.txt&i1=1&FormToken=$token" | sed 's/^30[0-9]$/login/'
reports

step "anonymous schedule"
post -d "ps=Configure&STime=6&AmPm=PM&SInterval=Daily&FormToken=$token" | sed 's/^30[0-9]$/login/'
post -d "ps=Disable&FormToken=$token" | sed 's/^30[0-9]$/login/'

step "cross-site"
post -H 'Origin: http://elsewhere.example' -d "i0=1&FormToken=$token"
grep -c 'came from another site' /tmp/answer
post -H 'Referer: http://elsewhere.example/page' -d "ps=Disable&FormToken=$token"
post -H 'Origin: null' -d 'l1=survey2002-05-07-10-00-00.txt'
reports

step "same site"
post -H "Origin: $url" -d 'SDay=Friday'
grep -c '<option value="Friday" selected> Friday </option>' /tmp/answer
grep -c '<option value="Monday" selected> Monday </option>' /tmp/answer

kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
SCRIPT

SANDBOX_BIND="$scratch/options.sh:/tmp/options.sh $SURVEY_SOURCE_DIR/tests/golden/reports/sample-server-3.txt:/tmp/report.txt" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/options.sh
expect_status "option checks" 0
expect_text "option checks: stdout" "$scratch/out" "== options page
200
1
3
== without the form token
403
403
403
2
== anonymous capture
login
2
== anonymous comparison
login
2
== anonymous schedule
login
login
== cross-site
403
1
403
403
2
== same site
200
1
0
"
expect_text "crontab after the option checks" "$SANDBOX_CRONTAB" "0 3 * * * /usr/local/bin/backup # nightly
"
echo PASS
