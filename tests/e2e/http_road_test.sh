# The request road end to end, in the sandbox's own network: the road test
# host serves tests/golden/http/site through the core and answers "/Test"
# with its test extension. Every tests/golden/http/NAME.request is sent raw
# and its answer must equal NAME.response byte for byte (the Date value
# normalised). Then the road's promises: a static file through curl, a
# 50 MB file whole, 50 downloads cut half-way, the 403 page for a parent
# reference, no configuration file content, and the control block and
# server variables reaching the extension.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
host=$SURVEY_BINARY_DIR/tests/server_host/server_road_host
golden=$SURVEY_SOURCE_DIR/tests/golden/http
[ -x "$host" ] || fail "no test host at $host"
mkdir "$scratch/got"

cat >"$scratch/road.sh" <<'SCRIPT'
set -u
host=$1 golden=$2 got=$3
step() { echo "== $1"; }
# The site with fixed times, so If-Modified-Since answers are fixed too.
cp -a "$golden/site" /tmp/site
find /tmp/site -exec touch -d '2001-02-03 04:05:06 UTC' {} +
mkdir -p /tmp/run
"$host" /tmp/site /tmp/data >/tmp/run/out 2>/tmp/run/err &
pid=$!
i=0
while ! grep -q '^port ' /tmp/run/out 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "host did not start"; cat /tmp/run/err; exit 1; fi
  sleep 0.1
done
port=$(sed -n 's/^port //p' /tmp/run/out)
url=http://127.0.0.1:$port

step "golden exchanges"
/usr/bin/python3 - "$port" "$golden" "$got" <<'PY'
import os, re, socket, sys
port, golden, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
date = re.compile(rb"\r\nDate: [^\r\n]*\r\n")
def exchange(data):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(data)
    got = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        got += b"\n(connection still open after 20 s)\n"
    except OSError as e:
        got += b"\n(receive failed: %s)\n" % str(e).encode()
    s.close()
    return date.sub(b"\r\nDate: (normalised)\r\n", got, count=1)
names = sorted(f[:-len(".request")] for f in os.listdir(golden) if f.endswith(".request"))
for name in names:
    with open(os.path.join(golden, name + ".request"), "rb") as f:
        answer = exchange(f.read())
    with open(os.path.join(out, name + ".response"), "wb") as f:
        f.write(answer)
print("sent: %d" % len(names))
PY

step "static file through curl"
curl -s -D /tmp/run/head -o /tmp/run/body "$url/page.htm"
grep -v '^Date: ' /tmp/run/head | tr -d '\r'
cmp -s /tmp/run/body /tmp/site/page.htm && echo "bytes equal to the file"

step "50 MB file"
head -c 52428800 /dev/urandom >/tmp/site/big.txt
curl -s -D /tmp/run/head -o /tmp/run/big "$url/big.txt"
grep -i -e '^HTTP' -e '^Content-length' /tmp/run/head | tr -d '\r'
cmp -s /tmp/run/big /tmp/site/big.txt && echo "arrived whole"
rm -f /tmp/run/big

step "50 downloads cut half-way"
/usr/bin/python3 - "$port" <<'PY'
import socket, struct, sys
port = int(sys.argv[1])
cut = 0
for i in range(50):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /big.txt HTTP/1.0\r\n\r\n")
    seen = 0
    while seen < 25 * 1024 * 1024:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        seen += len(chunk)
    if i % 2:
        # A reset instead of an orderly close for every other one.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    cut += seen >= 25 * 1024 * 1024
print("cut after half the file: %d of 50" % cut)
PY
kill -0 $pid 2>/dev/null && echo "host still running"
curl -s -o /tmp/run/body -w '%{http_code}\n' "$url/hello.txt"
cmp -s /tmp/run/body /tmp/site/hello.txt && echo "next request served"

step "parent reference"
curl -s --path-as-is -D /tmp/run/head -o /tmp/run/body "$url/x/../y"
head -n 1 /tmp/run/head | tr -d '\r'
grep -o 'HTTP Status 403, Forbidden' /tmp/run/body
grep -o 'Requests are not allowed to access parent directories' /tmp/run/body

step "configuration files"
for name in vxlruvd.ini VXLRUVD.CFG VXLRUVD.ACL crash.bug COOKIE.DAT .hidden dir/.profile dir/local.ini \
  dir/local%2eini Test/vxlruvd.ini Test/../VXLRUVD.CFG; do
  curl -s --path-as-is -D /tmp/run/head -o /tmp/run/body "$url/$name"
  status=$(head -n 1 /tmp/run/head | tr -d '\r')
  if grep -q SECRET-CONTENT /tmp/run/head /tmp/run/body; then shown=shown; else shown="not shown"; fi
  echo "$name: $status, content $shown"
done

step "test extension"
curl -s -A road-test -H 'Cookie: s=1; t=2' -H 'Accept-Language: it-ch' -D /tmp/run/head -o /tmp/run/body \
  "$url/Test/sub/page.htm?x=%41&y=2"
grep -v '^Date: ' /tmp/run/head | tr -d '\r'
grep -v -e '^HTTP_HOST' -e '^HTTP_ACCEPT:' -e '^ALL_HTTP' /tmp/run/body

step "SIGTERM"
kill -TERM $pid
wait $pid
echo "status $?"
SCRIPT

sandbox "$scratch/out" "$scratch/err" sh "$scratch/road.sh" "$host" "$golden" "$scratch/got"
cat "$scratch/err" >&2
expect_status "road checks" 0

for request in "$golden"/*.request; do
  name=$(basename "$request" .request)
  [ -f "$golden/$name.response" ] || fail "$name: no $name.response beside $name.request"
  [ -f "$scratch/got/$name.response" ] || fail "$name: no answer recorded"
  expect_file "golden exchange $name" "$scratch/got/$name.response" "$golden/$name.response"
done

count=$(ls "$golden"/*.request | wc -l)
expect_text "road checks: stdout" "$scratch/out" "== golden exchanges
sent: $count
== static file through curl
HTTP/1.0 200 Ok
Server: VexlanHTTPServer/2.1
Content-type: text/html
Content-length: 33

bytes equal to the file
== 50 MB file
HTTP/1.0 200 Ok
Content-length: 52428800
arrived whole
== 50 downloads cut half-way
cut after half the file: 50 of 50
host still running
200
next request served
== parent reference
HTTP/1.0 403 Forbidden
HTTP Status 403, Forbidden
Requests are not allowed to access parent directories
== configuration files
vxlruvd.ini: HTTP/1.0 403 Forbidden, content not shown
VXLRUVD.CFG: HTTP/1.0 403 Forbidden, content not shown
VXLRUVD.ACL: HTTP/1.0 403 Forbidden, content not shown
crash.bug: HTTP/1.0 403 Forbidden, content not shown
COOKIE.DAT: HTTP/1.0 403 Forbidden, content not shown
.hidden: HTTP/1.0 403 Forbidden, content not shown
dir/.profile: HTTP/1.0 403 Forbidden, content not shown
dir/local.ini: HTTP/1.0 403 Forbidden, content not shown
dir/local%2eini: HTTP/1.0 403 Forbidden, content not shown
Test/vxlruvd.ini: HTTP/1.0 403 Forbidden, content not shown
Test/../VXLRUVD.CFG: HTTP/1.0 403 Forbidden, content not shown
== test extension
HTTP/1.0 200 OK
Server: VexlanHTTPServer/2.1
Content-type: text/plain
Content-length: 925

size: 144
version: 00010000
connection is the request: yes
method: GET
query: x=%41&y=2
path info: /Test/sub/page.htm
translated path: /tmp/site/sub/page.htm
content type: 
total bytes: 0
available bytes: 0
REQUEST_METHOD (size 4, one short refused): GET
QUERY_STRING (size 10, one short refused): x=%41&y=2
PATH_INFO (size 19, one short refused): /Test/sub/page.htm
PATH_TRANSLATED (size 23, one short refused): /tmp/site/sub/page.htm
CONTENT_LENGTH: not found
CONTENT_TYPE: not found
HTTP_COOKIE (size 9, one short refused): s=1; t=2
USER_AGENT (size 10, one short refused): road-test
HTTP_USER_AGENT: road-test
HTTP_COOKIE: s=1; t=2
HTTP_ACCEPT_LANGUAGE: it-ch
REMOTE_ADDR: not found
language: ITA (size 4)
default language: ENG (size 4)
configuration base: /tmp/data (size 10)
name spaces: counting from 10..99
read client: TRUE, 0 bytes
== SIGTERM
status 0
"
