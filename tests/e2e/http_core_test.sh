# The HTTP core end to end, in the sandbox's own network: the test host
# answers curl with what the reader parsed; port choice with 2301 and 49400
# held; the head limits; a silent and a trickling client cut while another
# is served; 200 clients at once; SIGTERM during load ends with status 0.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
host=$SURVEY_BINARY_DIR/tests/server_host/server_echo_host
[ -x "$host" ] || fail "no test host at $host"

cat >"$scratch/core.sh" <<'SCRIPT'
set -u
host=$1
step() { echo "== $1"; }
# start NAME [ARGS...]: starts a host on its own data directory, waits
# for its "port N" line and sets $port and $pid.
start() {
  name=$1; shift
  mkdir -p "/tmp/$name"
  HOST_NAME=$name "$host" "/tmp/$name/data" "$@" >"/tmp/$name/out" 2>"/tmp/$name/err" &
  pid=$!
  i=0
  while ! grep -q '^port ' "/tmp/$name/out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "$name did not start"; cat "/tmp/$name/err"; exit 1; fi
    sleep 0.1
  done
  port=$(sed -n 's/^port //p' "/tmp/$name/out")
}
stop() {  # stop PID: SIGTERM, then the status
  kill -TERM "$1"
  wait "$1"
  echo "status $?"
}

step "first instance takes 2301, second 49400, third 49401"
start first; p1=$port; pid1=$pid
start second; p2=$port; pid2=$pid
start third; p3=$port; pid3=$pid
echo "$p1 $p2 $p3"

step "GET parsed"
curl -s "http://127.0.0.1:$p1/Survey/x.htm?a=1&b=2" -H 'Cookie: one=1' -H 'Accept-Language: de' \
  | grep -v -e '^header: Host:' -e '^header: User-Agent:' -e '^client:'

step "POST body"
head -c 70000 /dev/zero | tr '\0' 'x' >/tmp/body
curl -s --data-binary @/tmp/body -H 'Content-Type: text/plain' "http://127.0.0.1:$p1/form?q=1" \
  | grep -e '^method' -e '^content-length' -e '^body-in-memory' -e '^url' -e '^query'

step "limits"
/usr/bin/python3 - "$p1" <<'PY'
import socket, sys
port = int(sys.argv[1])
def exchange(data):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        s.sendall(data)
    except OSError:
        pass
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except OSError:
        pass
    s.close()
    return out.split(b"\r\n", 1)[0].decode("latin-1")
cases = [
    ("request line of 9 KiB", b"GET /" + b"a" * 9216 + b" HTTP/1.0\r\n\r\n"),
    ("header line of 9 KiB", b"GET / HTTP/1.0\r\nX-Big: " + b"b" * 9216 + b"\r\n\r\n"),
    ("101 header lines", b"GET / HTTP/1.0\r\n" + b"X-H: 1\r\n" * 101 + b"\r\n"),
    ("content length not digits", b"POST / HTTP/1.0\r\nContent-length: 12x\r\n\r\n"),
    ("content length negative", b"POST / HTTP/1.0\r\nContent-length: -5\r\n\r\n"),
    ("content length above the limit", b"POST / HTTP/1.0\r\nContent-length: 99999999999\r\n\r\n"),
    ("LF-only lines", b"get /lf?x HTTP/1.0\nUser-Agent: t\n\n"),
]
for name, data in cases:
    print(name + ": " + exchange(data))
PY

step "silent and trickling clients are cut, others are served meanwhile"
/usr/bin/python3 - "$p1" <<'PY'
import socket, sys, threading, time, urllib.request
port = int(sys.argv[1])
result = {}
def silent():
    s = socket.create_connection(("127.0.0.1", port))
    t = time.monotonic()
    s.settimeout(60)
    data = s.recv(100)
    result["silent"] = (time.monotonic() - t, data)
def trickle():
    s = socket.create_connection(("127.0.0.1", port))
    t = time.monotonic()
    s.settimeout(60)
    try:
        for b in b"GET /slow HTTP/1.0\r\nX-Slow: " + b"z" * 100:
            s.send(bytes([b]))
            time.sleep(1)
    except OSError:
        pass
    result["trickle"] = time.monotonic() - t
threads = [threading.Thread(target=silent), threading.Thread(target=trickle)]
for th in threads:
    th.start()
time.sleep(2)
served = 0
for _ in range(5):
    with urllib.request.urlopen("http://127.0.0.1:%d/meanwhile" % port, timeout=5) as r:
        served += r.status == 200
    time.sleep(1)
for th in threads:
    th.join()
s_time, s_data = result["silent"]
print("served meanwhile: %d of 5" % served)
print("silent cut after 10-11 s: %s, bytes sent to it: %d" % (10 <= s_time <= 12, len(s_data)))
print("trickle cut at the head deadline (20-22 s): %s" % (20 <= result["trickle"] <= 23))
PY

step "200 clients at once"
/usr/bin/python3 - "$p1" <<'PY'
import sys, threading, urllib.request
port = int(sys.argv[1])
ok = []
def one(i):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/c%d" % (port, i), timeout=30) as r:
            ok.append(b"url: /c%d\n" % i in r.read())
    except OSError:
        ok.append(False)
threads = [threading.Thread(target=one, args=(i,)) for i in range(200)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("answered: %d of 200" % sum(ok))
PY

step "SIGTERM during load"
/usr/bin/python3 - "$p3" <<'PY' &
import sys, time, urllib.request
end = time.monotonic() + 3
while time.monotonic() < end:
    try:
        urllib.request.urlopen("http://127.0.0.1:%s/load" % sys.argv[1], timeout=2).read()
    except OSError:
        pass
PY
load=$!
sleep 1
stop $pid3
wait $load
stop $pid2
stop $pid1
SCRIPT

sandbox "$scratch/out" "$scratch/err" sh "$scratch/core.sh" "$host"
expect_status "core checks" 0
expect_text "core checks: stdout" "$scratch/out" "== first instance takes 2301, second 49400, third 49401
2301 49400 49401
== GET parsed
method: 1 GET
version: 1.1
url: /Survey/x.htm
script: 
query: a=1&b=2
content-length: 8
content-type: 
cookie: one=1
keep-alive: 0
header: Accept: */*
header: Cookie: one=1
header: Accept-Language: de
== POST body
method: 2 POST
url: /form
query: q=1
content-length: 70000
body-in-memory: 49152
== limits
request line of 9 KiB: HTTP/1.0 414 URI Too Long
header line of 9 KiB: HTTP/1.0 400 Bad Request
101 header lines: HTTP/1.0 400 Bad Request
content length not digits: HTTP/1.0 413 Payload Too Large
content length negative: HTTP/1.0 413 Payload Too Large
content length above the limit: HTTP/1.0 413 Payload Too Large
LF-only lines: HTTP/1.0 200 OK
== silent and trickling clients are cut, others are served meanwhile
served meanwhile: 5 of 5
silent cut after 10-11 s: True, bytes sent to it: 0
trickle cut at the head deadline (20-22 s): True
== 200 clients at once
answered: 200 of 200
== SIGTERM during load
status 0
status 0
status 0
"
echo PASS
