# The survey pages logged in as administrator, in the sandbox over the
# sample machine image and the stand-in crontab: a capture from the web
# makes a report file that the session list then names, a comparison of two
# stored sessions shows the comparison page, a schedule appears in root's
# table and goes again (other jobs stay), and the same requests from an
# anonymous session or, logged in, with a foreign Origin or without the
# session's own form token (none, another session's, one from before a
# logout) change nothing.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

machine=$SURVEY_MACHINES/sample-server
[ -d "$machine" ] || fail "no machine image $machine"
export SURVEY_MACHINE="$machine"
export SANDBOX_CRONTAB="$scratch/table"
printf '0 3 * * * /usr/local/bin/backup # nightly\n' >"$SANDBOX_CRONTAB"

cat >"$scratch/flow.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
url=http://127.0.0.1:2301
c() { /usr/bin/python3 /tmp/ruvd_client.py "$@"; }
printf '[DefaultUserGroups]\nAccount=administrator:S3cret-pass;administrator\n' >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
mkdir -p /var/vexlan/survey /tmp/jars
cp /tmp/report.txt /var/vexlan/survey/survey2002-05-06-14-03-59.txt
cp /tmp/report.txt /var/vexlan/survey/survey2002-05-07-10-00-00.txt
cd / && /opt/vexlan/survey/survey -w >/dev/null
i=0
while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
cd /tmp/jars
reports() { ls /var/vexlan/survey | wc -l; }
table() { if [ -f "$SANDBOX_CRONTAB_FILE" ]; then cat "$SANDBOX_CRONTAB_FILE"; else echo "no table"; fi; }
post() { jar=$1; shift; c "$jar" req POST "$url/Survey/Options.Htm" -o /tmp/answer "$@" | sed 's/^30[0-9]$/login/'; }
capture='i0=1'
compare='o1=survey2002-05-06-14-03-59.txt&o2=survey2002-05-07-10-00-00.txt&i1=1'
schedule='ps=Configure&STime=6&AmPm=PM&SInterval=Daily'
# The form token of a page the jar's session fetched.
token_of() { grep -o 'name="FormToken" value="[0-9a-f]*"' "$1" | head -1 | sed 's/.*value="//; s/"$//'; }

step "anonymous"
c anon req GET "$url/Survey/Options.Htm" -o /tmp/anonpage >/dev/null
other=$(token_of /tmp/anonpage)
post anon -d "$capture&FormToken=$other"
post anon -d "$compare&FormToken=$other"
post anon -d "$schedule&FormToken=$other"
reports
table

step "logged in, foreign Origin"
c admin login "$url" administrator S3cret-pass
for body in "$capture" "$compare" "$schedule" 'ps=Disable'; do
  post admin -H 'Origin: http://elsewhere.example' -d "$body"
done
post admin -H 'Referer: http://127.0.0.1:2302/Survey' -d "$capture"
reports
table

step "logged in, without the session's form token"
c admin req GET "$url/Survey/Options.Htm" -o /tmp/page >/dev/null
old=$(token_of /tmp/page)
c admin req GET "$url/vxllogout.htm" >/dev/null
c admin login "$url" administrator S3cret-pass >/dev/null
c admin req GET "$url/Survey/Options.Htm" -o /tmp/page >/dev/null
token=$(token_of /tmp/page)
echo "$token" | grep -c '^[0-9a-f]\{32\}$'
[ "$token" != "$old" ] && [ "$token" != "$other" ] && echo renewed
for body in "$capture" "$compare" "$schedule" 'ps=Disable'; do
  post admin -d "$body"
  post admin -d "$body&FormToken=$other"
  post admin -d "$body&FormToken=$old"
done
grep -c 'came from another site' /tmp/answer
reports
table

step "capture"
post admin -d "$capture&FormToken=$token"
reports
new=$(ls /var/vexlan/survey | grep -v -e 2002-05-06 -e 2002-05-07)
echo "$new" | grep -c '^survey[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\.txt$'
grep -c 'Hardware Information' "/var/vexlan/survey/$new" | sed 's/^[1-9][0-9]*$/some/'

step "session list"
c admin req GET "$url/Survey" -o /tmp/home
grep -c "Survey.Htm?$new" /tmp/home | sed 's/^[1-9][0-9]*$/some/'

step "comparison"
post admin -d "$compare&FormToken=$token"
page=$(grep -o 'name="right" title="Report" src="[^"]*"' /tmp/answer | sed 's/.*src="//; s/"$//')
echo "$page" | sed 's/Survey\.[A-Za-z0-9]\{6\}$/Survey.XXXXXX/'
ls /var/vexlan/survey | grep -c '^Survey\.'
c admin req GET "$url$page" -o /tmp/comparison
grep -o 'Compare of [^<"]*' /tmp/comparison | head -1

step "schedule"
post admin -d "$schedule&FormToken=$token"
table
post admin -d "ps=Disable&FormToken=$token"
table

kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
SCRIPT

SANDBOX_BIND="$scratch/flow.sh:/tmp/flow.sh $SURVEY_SOURCE_DIR/tests/e2e/ruvd_client.py:/tmp/ruvd_client.py $SURVEY_SOURCE_DIR/tests/golden/reports/sample-server-3.txt:/tmp/report.txt" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/flow.sh
expect_status "flow checks" 0
expect_text "flow checks: stdout" "$scratch/out" "== anonymous
login
login
login
2
0 3 * * * /usr/local/bin/backup # nightly
== logged in, foreign Origin
200
403
403
403
403
403
2
0 3 * * * /usr/local/bin/backup # nightly
== logged in, without the session's form token
1
renewed
403
403
403
403
403
403
403
403
403
403
403
403
1
2
0 3 * * * /usr/local/bin/backup # nightly
== capture
200
3
1
some
== session list
200
some
== comparison
200
/Survey/Survey.Htm?Survey.XXXXXX
1
200
Compare of survey2002-05-06-14-03-59.txt and survey2002-05-07-10-00-00.txt
== schedule
200
0 3 * * * /usr/local/bin/backup # nightly
00 18 * * * /opt/vexlan/survey/survey
200
0 3 * * * /usr/local/bin/backup # nightly
"
expect_text "crontab after the flow" "$SANDBOX_CRONTAB" "0 3 * * * /usr/local/bin/backup # nightly
"
echo PASS
