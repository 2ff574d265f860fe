# The web daemon's control URLs from this host and from another address:
# in the sandbox's network namespace 127.0.0.2 reaches the loopback but is
# none of the host's own addresses, so a client bound to it stands for
# another machine. Registration, Reconnect, LookupTag and TranslateTag answer
# it 403 and act for 127.0.0.1; every other control URL answers both the
# same, with and without the rights it needs. With LocalSecurityAccess
# switched on by the INI file, 127.0.0.1 counts as the local administrator
# and 127.0.0.2 stays anonymous.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

head -c 5000 /dev/urandom >"$scratch/page.bin"

# from.py ADDRESS JAR COMMAND...: ruvd_client.py with every connection
# made from ADDRESS.
cat >"$scratch/from.py" <<'PY'
import functools, http.client, socket, sys
sys.path.insert(0, "/tmp")
address = sys.argv[1]
http.client.HTTPConnection = functools.partial(http.client.HTTPConnection, source_address=(address, 0))
connect = socket.create_connection
socket.create_connection = lambda peer, timeout=None, *rest: connect(peer, timeout, (address, 0))
import ruvd_client
ruvd_client.main(["ruvd_client.py"] + sys.argv[2:])
PY

cat >"$scratch/common.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
url=http://127.0.0.1:2301
local=127.0.0.1 other=127.0.0.2
# c ADDRESS JAR COMMAND...: a client at ADDRESS; its jar is JAR@ADDRESS.
c() { address=$1 jar=$2; shift 2; /usr/bin/python3 /tmp/from.py "$address" "$jar@$address" "$@"; }
# req ...: the status of a request, "login" for the login redirect, "none"
# when the server closed the connection without an answer.
req() { out=$(c "$@" 2>/dev/null); echo "${out:-none}" | sed 's/^30[0-9]$/login/'; }
# table: each row "JAR URL [HEADER]" ("_" for the header's blank) is asked
# from 127.0.0.1, then from 127.0.0.2; after each request the server is
# given time to finish a configuration pass it started.
table() {
  while read -r jar path header; do
    printf '%s %s:' "$jar" "$path"
    for a in $local $other; do
      if [ -n "$header" ]; then
        printf ' %s' "$(req $a "$jar" req GET "$url$path" -H "$(echo "$header" | tr _ ' ')")"
      else
        printf ' %s' "$(req $a "$jar" req GET "$url$path")"
      fi
      settle
    done
    echo
  done
}
pause=0
settle() {
  [ "$pause" = 0 ] || sleep "$pause"
  i=0
  while [ "$(curl -s -m 2 -o /dev/null -w '%{http_code}' "$url/Proxy/Version")" != 200 ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
}
mkdir -p /tmp/jars && cd /tmp/jars
start() {
  (cd /opt/vexlan/survey && exec ./kellid) >/tmp/kellid.out 2>&1 &
  pid=$!
  i=0
  while ! curl -s -m 2 -o /dev/null "$url/vxllogin.htm"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "kellid did not answer on 2301"; exit 1; }
    sleep 0.1
  done
}
gone() {  # gone SECONDS: the daemon ended within SECONDS; prints its status
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt $(($1 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then echo "running"; else wait "$pid"; echo "status $?"; fi
}
accounts='[DefaultUserGroups]\nAccount=administrator:S3cret-pass;administrator\nAccount=ops:0ther-pass;operator\n'
SCRIPT

cat >"$scratch/rights.sh" <<'SCRIPT'
. /tmp/common.sh
printf "$accounts" >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
start

step "the other address reaches the server"
ip -4 -o addr show dev lo | awk '{print $4}'
curl -s -o /dev/null -w '%{http_code}\n' --interface "$other" "$url/vxllogin.htm"

step "logins from both"
for a in $local $other; do
  c $a admin login "$url" administrator S3cret-pass
  c $a ops login "$url" ops 0ther-pass
  c $a admin who "$url"
done

step "control URLs: local, other"
table <<'TABLE'
anon /Proxy/TranslateTag/Survey?SurveyTitle
anon /Proxy/TranslateTag/Nowhere?SurveyTitle
anon /Proxy/LookupTag/Survey?StringSystemName
anon /Proxy/LookupTag/Nowhere?StringSystemName
anon /Proxy/LoginResponse
admin /Proxy/LoginResponse Vexlan-WBEM-UserName:_administrator
anon /Proxy/Version
anon /Proxy/Verify?Name=nobody
anon /Proxy/StatusReport?Type=summary
anon /Proxy/XEStatusReport
anon /ActiveDiscovery
anon /Proxy/RegisterRUVA
anon /Proxy/UnRegisterRUVA
anon /Proxy/Debug
anon /Proxy/ShutdownHttp
ops /Proxy/ShutdownHttp
admin /Proxy/ShutdownHttp
admin /Proxy/ShutdownHttp Origin:_http://elsewhere.example
anon /Proxy/ShutdownProxy
ops /Proxy/ShutdownProxy
admin /Proxy/ShutdownProxy Origin:_http://elsewhere.example
anon /Proxy/Purge?User=Current
anon /Proxy/Purge?User=All
ops /Proxy/Purge?User=All
admin /Proxy/Purge?User=All
admin /Proxy/Purge?User=All Referer:_http://elsewhere.example/
anon /Proxy/Upload
ops /Proxy/Upload
TABLE
gone 1

step "answers of the refused and the served look-ups"
req $other anon req GET "$url/Proxy/TranslateTag/Survey?SurveyTitle" -o /tmp/answer
grep -c 'Forbidden' /tmp/answer
req $local anon req GET "$url/Proxy/TranslateTag/Survey?SurveyTitle" -o /tmp/answer
grep -c 'Forbidden' /tmp/answer

step "upload by the administrator from both"
data=/var/spool/vexlan/wbem
for a in $local $other; do
  rm -f "$data/homepage/page.bin"
  c $a admin upload "$url/Proxy/Upload" HomePageFile /tmp/page.bin whole
  cmp -s "$data/homepage/page.bin" /tmp/page.bin && echo "same bytes" || echo "not uploaded"
done

step "for this host only: local, other"
# A configuration pass (registration, a newer version's reconnect) starts
# the session list afresh, so these come last; the scheduler runs the pass
# a newer version's reconnect asks for within a second.
pause=1.5
table <<'TABLE'
anon /Proxy/Reconnect?Version=1.0.0.0
admin /Proxy/Reconnect?Version=3.7.0.1
anon /Proxy/Reconnect?Version=3.7.1.0
anon /Proxy/Registration
admin /Proxy/Registration
admin /Proxy/Registration Origin:_http://elsewhere.example
TABLE
gone 1

step "ShutdownProxy by the administrator from the other address"
c $other admin login "$url" administrator S3cret-pass
req $other admin req GET "$url/Proxy/ShutdownProxy"
gone 10
SCRIPT

cat >"$scratch/local_rule.sh" <<'SCRIPT'
. /tmp/common.sh
printf "$accounts[RUVDConfiguration]\nLocalSecurityAccess=on\n" >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
start

step "who an anonymous client is"
c $local anon who "$url"
c $other anon who "$url"

step "rights of an anonymous client: local, other"
table <<'TABLE'
anon /Proxy/ShutdownHttp
anon /Proxy/Purge?User=All
anon /Proxy/ShutdownProxy Origin:_http://elsewhere.example
TABLE

step "the other address stays anonymous after the local one"
c $other anon who "$url"
req $other anon req GET "$url/Proxy/ShutdownProxy"
gone 1

step "ShutdownProxy by the local client"
req $local anon req GET "$url/Proxy/ShutdownProxy"
gone 10
SCRIPT

binds="$scratch/common.sh:/tmp/common.sh $scratch/from.py:/tmp/from.py $SURVEY_SOURCE_DIR/tests/e2e/ruvd_client.py:/tmp/ruvd_client.py"
SANDBOX_BIND="$binds $scratch/rights.sh:/tmp/rights.sh $scratch/page.bin:/tmp/page.bin" \
  sandbox "$scratch/out1" "$scratch/err1" sh /tmp/rights.sh
expect_status "control URLs from two addresses" 0
expect_text "control URLs from two addresses: stdout" "$scratch/out1" "== the other address reaches the server
127.0.0.1/8
200
== logins from both
200
200
administrator administrator
200
200
administrator administrator
== control URLs: local, other
anon /Proxy/TranslateTag/Survey?SurveyTitle: 200 403
anon /Proxy/TranslateTag/Nowhere?SurveyTitle: 404 403
anon /Proxy/LookupTag/Survey?StringSystemName: 404 403
anon /Proxy/LookupTag/Nowhere?StringSystemName: 404 403
anon /Proxy/LoginResponse: 400 400
admin /Proxy/LoginResponse: 200 200
anon /Proxy/Version: 200 200
anon /Proxy/Verify?Name=nobody: 404 404
anon /Proxy/StatusReport?Type=summary: 200 200
anon /Proxy/XEStatusReport: 200 200
anon /ActiveDiscovery: 200 200
anon /Proxy/RegisterRUVA: 200 200
anon /Proxy/UnRegisterRUVA: 200 200
anon /Proxy/Debug: 200 200
anon /Proxy/ShutdownHttp: login login
ops /Proxy/ShutdownHttp: login login
admin /Proxy/ShutdownHttp: 200 200
admin /Proxy/ShutdownHttp: 403 403
anon /Proxy/ShutdownProxy: login login
ops /Proxy/ShutdownProxy: login login
admin /Proxy/ShutdownProxy: 403 403
anon /Proxy/Purge?User=Current: 200 200
anon /Proxy/Purge?User=All: login login
ops /Proxy/Purge?User=All: login login
admin /Proxy/Purge?User=All: 200 200
admin /Proxy/Purge?User=All: 403 403
anon /Proxy/Upload: login login
ops /Proxy/Upload: login login
running
== answers of the refused and the served look-ups
403
1
200
0
== upload by the administrator from both
200
same bytes
200
same bytes
== for this host only: local, other
anon /Proxy/Reconnect?Version=1.0.0.0: 400 403
admin /Proxy/Reconnect?Version=3.7.0.1: 400 403
anon /Proxy/Reconnect?Version=3.7.1.0: 200 403
anon /Proxy/Registration: 200 403
admin /Proxy/Registration: 200 403
admin /Proxy/Registration: 403 403
running
== ShutdownProxy by the administrator from the other address
200
200
status 0
"
SANDBOX_BIND="$binds $scratch/local_rule.sh:/tmp/local_rule.sh" \
  sandbox "$scratch/out2" "$scratch/err2" sh /tmp/local_rule.sh
expect_status "local access rule" 0
expect_text "local access rule: stdout" "$scratch/out2" "== who an anonymous client is
administrator administrator
anonymous anonymous
== rights of an anonymous client: local, other
anon /Proxy/ShutdownHttp: 200 login
anon /Proxy/Purge?User=All: 200 login
anon /Proxy/ShutdownProxy: 403 403
== the other address stays anonymous after the local one
anonymous anonymous
login
running
== ShutdownProxy by the local client
200
status 0
"
echo PASS
