# Logging in to the web daemon in the sandbox with an administrator account
# set by the INI "Account" line: the right password gets the administrator
# group, a wrong one stays anonymous, a cookie replayed after logout is
# anonymous, a cookie forged to name a logged-in session's user number gets
# a fresh anonymous session, the 101st session pushes out the least recently
# used one, and the access list is written with mode 0600.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

cat >"$scratch/login.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
url=http://127.0.0.1:2301
c() { /usr/bin/python3 /tmp/ruvd_client.py "$@"; }
start() {
  cd / && /opt/vexlan/survey/survey -w >/dev/null
  i=0
  while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
}
stop() {
  kill -TERM "$pid"
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
}
printf '[DefaultUserGroups]\nAccount=administrator:S3cret-pass;administrator\nAccount=ops:0ther-pass;operator\n' \
  >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
mkdir -p /tmp/jars && cd /tmp/jars
start

step "right password"
c admin login "$url" administrator S3cret-pass
c admin who "$url"
c ops login "$url" ops 0ther-pass
c ops who "$url"

step "wrong password"
c wrong login "$url" administrator s3cret-pass
c wrong who "$url"
c wrong2 login "$url" nobody S3cret-pass
c wrong2 who "$url"

step "logout, then the old cookie replayed"
cp admin admin.before
c admin req GET "$url/vxllogout.htm"
c admin who "$url"
c admin.before who "$url"

step "forged user number"
c victim login "$url" administrator S3cret-pass
c forged req GET "$url/vxllogin.htm"
c forged forge victim
c forged who "$url"
[ "$(c forged user)" != "$(c victim user)" ] && echo "other session"
c victim who "$url"
c forged2 req GET "$url/vxllogin.htm"
c forged2 forge
c forged2 who "$url"

step "access list"
stat -c '%a %s' /var/spool/vexlan/wbem/VXLRUVD.ACL
grep -c 'S3cret-pass' /var/spool/vexlan/wbem/VXLRUVD.ACL
stop

step "the 101st session"
start
# Sessions remember their last use to the second: the pauses make the
# order of use plain.
c first login "$url" administrator S3cret-pass
c second login "$url" ops 0ther-pass
sleep 1.1
c first who "$url"
sleep 1.1
n=0
while [ $n -lt 98 ]; do
  c "anon$n" req GET "$url/vxllogin.htm" >/dev/null
  n=$((n + 1))
done
c anon98 req GET "$url/vxllogin.htm"
c first who "$url"
c second who "$url"
stop
SCRIPT

SANDBOX_BIND="$scratch/login.sh:/tmp/login.sh $SURVEY_SOURCE_DIR/tests/e2e/ruvd_client.py:/tmp/ruvd_client.py" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/login.sh
expect_status "login checks" 0
expect_text "login checks: stdout" "$scratch/out" "== right password
200
administrator administrator
200
ops operator
== wrong password
400
anonymous anonymous
400
anonymous anonymous
== logout, then the old cookie replayed
200
anonymous anonymous
anonymous anonymous
== forged user number
200
200
anonymous anonymous
other session
administrator administrator
200
anonymous anonymous
== access list
600 1089
0
== the 101st session
200
200
administrator administrator
200
administrator administrator
anonymous anonymous
"
echo PASS
