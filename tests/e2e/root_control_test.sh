# The server's control URLs on the web daemon in the sandbox: each with and
# without the rights it needs and with a foreign Origin; an administrator's
# ShutdownHttp stops an instance on another port than 2301 (exit status 0)
# while the one on 2301 goes on; the status reports' texts; canned answers
# show their markup expanded and a client's text escaped; an upload of
# 200 KB arrives byte for byte, a cut body keeps the old file; a purge
# naming anything outside the cache changes nothing; the settings pages
# change a setting only with their session's form token.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

head -c 204800 /dev/urandom >"$scratch/big.bin"
head -c 1000 /dev/urandom >"$scratch/other.bin"

cat >"$scratch/common.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
c() { /usr/bin/python3 /tmp/ruvd_client.py "$@"; }
printf '[DefaultUserGroups]\nAccount=administrator:S3cret-pass;administrator\nAccount=ops:0ther-pass;operator\n' \
  >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
mkdir -p /tmp/jars
# kellid in the foreground of this shell, so its exit status can be had.
start() {
  (cd /opt/vexlan/survey && exec ./kellid) >/tmp/kellid.out 2>&1 &
  pid=$!
  i=0
  while :; do
    for p in 2301 $(seq 49400 49410); do
      if curl -s -m 2 -o /dev/null "http://127.0.0.1:$p/vxllogin.htm"; then port=$p; break 2; fi
    done
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "kellid did not answer"; exit 1; }
    sleep 0.1
  done
  url=http://127.0.0.1:$port
}
gone() {  # gone SECONDS: the daemon ended within SECONDS; prints its status
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt $(($1 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then echo "running"; else wait "$pid"; echo "status $?"; fi
}
req() { jar=$1; shift; c "$jar" req "$@" | sed 's/^30[0-9]$/login/'; }
SCRIPT

cat >"$scratch/other_port.sh" <<'SCRIPT'
. /tmp/common.sh
# Something else holds 2301, so the daemon takes a port of its range.
# It takes each connection and closes it at once.
/usr/bin/python3 -c 'import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 2301))
s.listen(8)
while True:
    s.accept()[0].close()' &
holder=$!
sleep 0.5
start
cd /tmp/jars
step "port"
[ "$port" != 2301 ] && echo "not 2301"
step "ShutdownHttp anonymous"
req anon GET "$url/Proxy/ShutdownHttp"
gone 1
step "ShutdownHttp operator"
c ops login "$url" ops 0ther-pass
req ops GET "$url/Proxy/ShutdownHttp"
gone 1
step "ShutdownHttp cross-site"
c admin login "$url" administrator S3cret-pass
req admin GET "$url/Proxy/ShutdownHttp" -H 'Origin: http://elsewhere.example'
gone 1
step "ShutdownHttp administrator"
req admin GET "$url/Proxy/ShutdownHttp" -o /tmp/answer
tr -d '\r' </tmp/answer | grep -c '^<P><B>Shutdown HTTP Server</B>$'
gone 10
kill -0 "$holder" && echo "2301 still held"
kill "$holder"
SCRIPT

cat >"$scratch/primary.sh" <<'SCRIPT'
. /tmp/common.sh
start
cd /tmp/jars
data=/var/spool/vexlan/wbem
step "port"
echo "$port"
c admin login "$url" administrator S3cret-pass

step "ShutdownHttp on 2301"
req admin GET "$url/Proxy/ShutdownHttp" -o /tmp/answer
tr -d '\r' </tmp/answer | grep -c '^<P><B>Shutdown HTTP Server</B>$'
gone 2

step "StatusReport"
req anon GET "$url/Proxy/StatusReport?Type=summary" -o /tmp/summary
printf 'ISAPIExtension=/Survey\r\nExtensionCount=2\r\n' | cmp -s - /tmp/summary && echo "summary text"
req anon GET "$url/Proxy/StatusReport?Type=detail" -o /tmp/detail
printf 'ISAPIExtension=/Survey\r\nProxy=Yes\r\nROOTUrl=/survey\r\nState=Running\r\nRUVOName=Survey\r\nRUVOType=0\r\nHTTPServer=Vexlan HTTP Server 3.7.0 \r\n' |
  cmp -s - /tmp/detail && echo "detail text"
req anon GET "$url/Proxy/StatusReport" -o /tmp/none
grep -c 'ExtensionCount\|ISAPIExtension' /tmp/none

step "other control URLs"
# Jar, URL, extra header ("_" for its blank): status as seen.
c ops login "$url" ops 0ther-pass
while read -r jar path header; do
  if [ -n "$header" ]; then
    header=$(echo "$header" | tr _ ' ')
    printf '%s %s: ' "$jar" "$path"; req "$jar" GET "$url$path" -H "$header" | tr -d '\n'
  else
    printf '%s %s: ' "$jar" "$path"; req "$jar" GET "$url$path" | tr -d '\n'
  fi
  echo
done <<'TABLE'
anon /Proxy/LoginResponse
admin /Proxy/LoginResponse
anon /Proxy/Verify?Name=nobody
anon /Proxy/Version
anon /Proxy/ShutdownProxy
ops /Proxy/ShutdownProxy
admin /Proxy/ShutdownProxy Origin:_http://elsewhere.example
admin /Proxy/Registration Origin:_http://elsewhere.example
admin /Proxy/Reconnect?Version=1.0.0.0 Origin:_http://elsewhere.example
admin /Proxy/RegisterRUVA Referer:_http://elsewhere.example/
TABLE
gone 1

step "Debug"
req anon GET "$url/Proxy/Debug" -o /tmp/debug
grep -c '"ReadWrite" == "ReadWrite"' /tmp/debug
req admin GET "$url/Proxy/Debug" -o /tmp/debug
grep -c '"ReadWrite" == "ReadWrite"' /tmp/debug

step "upload"
c anon upload "$url/Proxy/Upload" HomePageFile /tmp/big.bin whole
[ -e "$data/homepage/big.bin" ] && echo "uploaded" || echo "not uploaded"
c admin upload "$url/Proxy/Upload" HomePageFile /tmp/big.bin whole /tmp/answer
grep -c 'Uploaded file as' /tmp/answer
cmp "$data/homepage/big.bin" /tmp/big.bin && echo "same bytes"
cp /tmp/other.bin /tmp/jars/big.bin
c admin upload "$url/Proxy/Upload" HomePageFile /tmp/jars/big.bin cut /tmp/answer
grep -c 'Upload file unsuccessful' /tmp/answer
cmp "$data/homepage/big.bin" /tmp/big.bin && echo "old file kept"
c admin upload "$url/Proxy/Upload" HomePageFile /tmp/jars/big.bin short
cmp "$data/homepage/big.bin" /tmp/big.bin && echo "old file kept"
ls -a "$data/homepage" | grep -c -v -e '^\.\.\?$' -e '^big\.bin$' -e '^vxlruvd\.ini$'
c admin req POST "$url/Proxy/Upload" -H 'Origin: http://elsewhere.example' -d 'x=1'
cmp "$data/homepage/big.bin" /tmp/big.bin && echo "old file kept"

step "purge"
mkdir -p "$data/cache/USER0001/PORT08FD" /tmp/outside
echo keep >/tmp/outside/file
echo keep >"$data/keep"
for q in 'Extension=../../../tmp/outside' 'Extension=/tmp/outside' 'Extension=..' 'Extension=homepage' \
  'Extension=cache' 'User=../../tmp' 'Nothing'; do
  req admin GET "$url/Proxy/Purge?$q" -o /tmp/answer
  grep -c 'Unknown option' /tmp/answer
done
# The parameter is shown as text, never expanded.
req admin GET "$url/Proxy/Purge?%3C!.StringSystemName%3E%3Cb%3E" -o /tmp/answer
tr -d '\r' </tmp/answer | grep -c "^<P><B>Unknown option '&lt;!.StringSystemName&gt;&lt;b&gt;'</B>$"
req anon GET "$url/Proxy/Purge?User=All"
req admin GET "$url/Proxy/Purge?User=All" -H 'Origin: http://elsewhere.example'
for f in /tmp/outside/file "$data/keep" "$data/homepage/big.bin" "$data/VXLRUVD.ACL" "$data/cache/USER0001/PORT08FD"; do
  [ -e "$f" ] && echo "kept $f" || echo "gone $f"
done
req admin GET "$url/Proxy/Purge?User=All" -o /tmp/answer
grep -c 'Purge all complete' /tmp/answer
for f in /tmp/outside/file "$data/keep" "$data/homepage/big.bin" "$data/VXLRUVD.ACL"; do
  [ -e "$f" ] && echo "kept $f" || echo "gone $f"
done

step "settings forms"
# A setting changes only for a post carrying the token of the session's
# own page: not without one, not another session's, not one from before
# a logout. Anonymous pages stay open until the change is made.
token_of() { grep -o 'name="FormToken" value="[0-9a-f]*"' "$1" | head -1 | sed 's/.*value="//; s/"$//'; }
req anon GET "$url/vxldev.htm" -o /tmp/page
other=$(token_of /tmp/page)
req admin GET "$url/vxlopts.htm" -o /tmp/page
old=$(token_of /tmp/page)
c admin req GET "$url/vxllogout.htm" >/dev/null
c admin login "$url" administrator S3cret-pass >/dev/null
req admin GET "$url/vxlopts.htm" -o /tmp/page
token=$(token_of /tmp/page)
[ "${#token}" = 32 ] && [ "$token" != "$old" ] && [ "$token" != "$other" ] && echo "own token"
for t in "" "$other" "$old"; do
  req admin POST "$url/vxlopts.htm" -d "LoginRequired=yes&FormToken=$t" -o /tmp/answer
  grep -c 'came from another site' /tmp/answer
done
req admin POST "$url/vxlopts.htm" -d "LoginRequired=yes"
req admin POST "$url/vxldev.htm" -d "DeviceId=forged"
req anon GET "$url/Survey/Home.Htm" -o /dev/null
req admin POST "$url/vxlopts.htm" -d "LoginRequired=yes&FormToken=$token"
req anon2 GET "$url/Survey/Home.Htm" -o /dev/null

kill -TERM "$pid"
gone 10
SCRIPT

binds="$scratch/common.sh:/tmp/common.sh $SURVEY_SOURCE_DIR/tests/e2e/ruvd_client.py:/tmp/ruvd_client.py"
SANDBOX_BIND="$binds $scratch/other_port.sh:/tmp/other_port.sh" \
  sandbox "$scratch/out1" "$scratch/err1" sh /tmp/other_port.sh
expect_status "another port" 0
expect_text "another port: stdout" "$scratch/out1" "== port
not 2301
== ShutdownHttp anonymous
login
running
== ShutdownHttp operator
200
login
running
== ShutdownHttp cross-site
200
403
running
== ShutdownHttp administrator
200
1
status 0
2301 still held
"
SANDBOX_BIND="$binds $scratch/primary.sh:/tmp/primary.sh $scratch/big.bin:/tmp/big.bin $scratch/other.bin:/tmp/other.bin" \
  sandbox "$scratch/out2" "$scratch/err2" sh /tmp/primary.sh
expect_status "port 2301" 0
expect_text "port 2301: stdout" "$scratch/out2" "== port
2301
200
== ShutdownHttp on 2301
200
1
running
== StatusReport
200
summary text
200
detail text
200
0
== other control URLs
200
anon /Proxy/LoginResponse: 400
admin /Proxy/LoginResponse: 400
anon /Proxy/Verify?Name=nobody: 404
anon /Proxy/Version: 200
anon /Proxy/ShutdownProxy: login
ops /Proxy/ShutdownProxy: login
admin /Proxy/ShutdownProxy: 403
admin /Proxy/Registration: 403
admin /Proxy/Reconnect?Version=1.0.0.0: 403
admin /Proxy/RegisterRUVA: 403
running
== Debug
200
0
200
1
== upload
302
not uploaded
200
1
same bytes
200
1
old file kept
0
old file kept
0
403
old file kept
== purge
200
1
200
1
200
1
200
1
200
1
200
1
200
1
200
1
login
403
kept /tmp/outside/file
kept /var/spool/vexlan/wbem/keep
kept /var/spool/vexlan/wbem/homepage/big.bin
kept /var/spool/vexlan/wbem/VXLRUVD.ACL
kept /var/spool/vexlan/wbem/cache/USER0001/PORT08FD
200
1
kept /tmp/outside/file
kept /var/spool/vexlan/wbem/keep
kept /var/spool/vexlan/wbem/homepage/big.bin
kept /var/spool/vexlan/wbem/VXLRUVD.ACL
== settings forms
200
200
200
own token
403
1
403
1
403
1
403
403
200
login
login
status 0
"
echo PASS
