# Two server instances on one host, in the sandbox's own network: the
# primary on 2301 relays "/Proxy/127_0_0_1/<port>/Second/..." to the second
# instance, which answers with the headers it got; a relay URL naming a
# foreign address is refused; cookies the second instance sets are kept in
# the jar by the primary's client and sent back by host, port and path,
# while the relay neither uses the jar nor passes on a cookie of the
# server's own name; "OPTIONS *" on the primary carries both instances'
# extension headers; a stalled instance times out into 502 after the
# relay's read time-out option while the primary keeps answering; a request
# that already went through a relay is not relayed again; when the primary
# stops, the other instance takes over 2301.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"
host=$SURVEY_BINARY_DIR/tests/server_host/server_secondary_host
[ -x "$host" ] || fail "no test host at $host"

cat >"$scratch/two.sh" <<'SCRIPT'
set -u
host=$1
data=/tmp/wbem
step() { echo "== $1"; }
start() {  # start NAME: sets $port and $pid
  name=$1
  mkdir -p "/tmp/$name"
  HOST_NAME=$name "$host" "$data" 2301 49501 49510 >"/tmp/$name/out" 2>"/tmp/$name/err" &
  pid=$!
  i=0
  while ! grep -q '^port ' "/tmp/$name/out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "$name did not start"; cat "/tmp/$name/err"; exit 1; fi
    sleep 0.1
  done
  port=$(sed -n 's/^port //p' "/tmp/$name/out")
}
mkdir -p "$data"
# A short relay read time-out: a stalled instance must end in 502 well
# before the default minute.
printf '[RUVDConfiguration]\nRelayReadTimeoutSeconds=5\n' >"$data/vxlruvd.ini"
chmod 600 "$data/vxlruvd.ini"
# OPTIONS * answer -> "<declared extension> instance <name>" per name space
# member, "stray ..." for a member of no declared name space.
options() {
  tr -d '\r' | sed -n -e 's/^Opt: *"\(.*\)"; ns=\([0-9][0-9]*\)$/opt \2 \1/p' \
    -e 's/^\([0-9][0-9]*\)-Instance: *\(.*\)$/member \1 \2/p' |
    awk '$1 == "opt" { ns[$2] = $3; count++; next }
         $1 == "member" { if ($2 in ns) print ns[$2], "instance", $3; else print "stray", $0 }
         END { print count, "name spaces" }' | sort
}

step "primary on 2301, second instance on 49501"
start primary; pp=$port; ppid=$pid
start second; sp=$port; spid=$pid
echo "$pp $sp"

step "relayed request reaches the second instance with the relay's headers"
url="http://127.0.0.1:2301/Proxy/127_0_0_1/$sp/Second/x?a=1"
i=0
until curl -s -m 5 -o /tmp/relayed -w '%{http_code}' "$url" -H 'File-Redirect: sneaky' \
      -H 'Vexlan-WBEM-UserName: administrator' | grep -q 200; do
  i=$((i + 1)); [ $i -gt 150 ] && break; sleep 0.1
done
grep -e '^second:' -e '^query:' -e '^header: File-Redirect' -e '^header: Vexlan-' /tmp/relayed \
  | sed 's/\(Vexlan-HTTPServerVersion: \)[0-9]\{10\}$/\1(ten digits)/'

step "the same page fetched directly"
curl -s -m 5 "http://127.0.0.1:$sp/Second/x?a=1" | grep -e '^second:' -e '^header: File-Redirect' -e '^header: Vexlan-' \


step "a request that was relayed once is not relayed again"
code=$(curl -s -m 5 -o /tmp/again -w '%{http_code}' "$url" -H 'Vexlan-HTTPServerVersion: 0030070001')
[ "$code" != 200 ] && ! grep -q '^second:' /tmp/again && echo refused || echo "answered $code"

step "a foreign address in the relay URL is refused"
code=$(curl -s -m 5 -o /tmp/foreign -w '%{http_code}' "http://127.0.0.1:2301/Proxy/10_1_2_3/$sp/Second/x")
[ "$code" != 200 ] && ! grep -q '^second:' /tmp/foreign && echo refused || echo "answered $code"

step "cookies the second instance sets, through the primary's client"
# fetch URL-ENCODED-URL: who fetched, the status, who answered, and which
# of the second instance's cookies the request carried (the jar also holds
# the session cookies the instances' own checks of each other received).
fetch() {
  curl -s -m 10 "http://127.0.0.1:2301/Instance-primary/fetch?$1" |
    awk '/^(fetched by|fetch status|instance):/ { print }
         /^header: Cookie:/ { if (index($0, "sid=Jar7Secret")) print "cookie sent: sid=Jar7Secret"
                              if (index($0, "wide=Jar9Wide")) print "cookie sent: wide=Jar9Wide" }'
}
cookies="http%3A%2F%2F127.0.0.1%3A$sp%2FSecond%2Fcookie"
echo "-- sets sid for /Second/cookie and wide for every path"
fetch "$cookies%2Fset%3Fsid%253DJar7Secret%253B%2520path%253D%252FSecond%252Fcookie%26wide%253DJar9Wide"
echo "jar mode $(stat -c %a "$data/COOKIE.DAT")"
grep -a -q 'sid=Jar7Secret; path=/Second/cookie' "$data/COOKIE.DAT" && grep -a -q 'wide=Jar9Wide' "$data/COOKIE.DAT" &&
  echo "jar holds the cookies"
echo "-- same host, port and path prefix"
fetch "$cookies%2Fagain"
echo "-- other path"
fetch "http%3A%2F%2F127.0.0.1%3A$sp%2FSecond%2Felsewhere"
echo "-- other port (the primary's own, relayed on to the same page)"
fetch "http%3A%2F%2F127.0.0.1%3A2301%2FSecond%2Fcookie%2Fagain"
echo "-- a relayed browser request never carries the jar's cookies"
curl -s -m 10 "http://127.0.0.1:2301/Proxy/127_0_0_1/$sp/Second/cookie/again" | grep -c 'Jar9Wide' || true

step "a cookie of the server's own name never reaches the browser through the relay"
own="Second/cookie/own?Vexlan-RUVD%3DStolen5Session%3B%20path%3D%2F&keep%3D1"
curl -s -m 10 -D /tmp/direct.head -o /dev/null "http://127.0.0.1:$sp/$own"
echo "direct answer sets it: $(grep -c 'Vexlan-RUVD=Stolen5Session' /tmp/direct.head)"
curl -s -m 10 -D /tmp/relayed.head -o /tmp/relayed.body "http://127.0.0.1:2301/Proxy/127_0_0_1/$sp/$own"
tr -d '\r' </tmp/relayed.head | grep -i '^set-cookie' | sed 's/: */: /'
echo "relayed answer sets it: $(grep -c 'Stolen5Session' /tmp/relayed.head)"
# The second instance did send it: its echo is the relayed body.
grep -c '^instance: second' /tmp/relayed.body

step "OPTIONS * on the primary: its own and the second instance's extension headers"
curl -s -m 10 -i -X OPTIONS --request-target '*' http://127.0.0.1:2301/ | options
step "OPTIONS * on the second instance: its own"
curl -s -m 10 -i -X OPTIONS --request-target '*' "http://127.0.0.1:$sp/" | options

step "a stalled instance: the primary keeps answering, the relay ends in 502"
kill -STOP $spid
# Well inside the default read time-out: only the option ends it in time.
curl -s -m 30 -o /dev/null -w '%{http_code}\n' "$url" >/tmp/stalled &
cpid=$!
sleep 1
curl -s -m 3 -o /dev/null -w 'primary answers %{http_code}\n' "http://127.0.0.1:2301/Proxy/Version"
wait $cpid
cat /tmp/stalled
kill -CONT $spid

step "the primary stops; the other instance takes over 2301"
kill -TERM $ppid
wait $ppid
echo "primary status $?"
i=0
until curl -s -m 2 "http://127.0.0.1:2301/Second/y" 2>/dev/null | grep -q '^second: /Second/y'; do
  i=$((i + 1)); if [ $i -gt 100 ]; then echo "2301 not taken over"; break; fi; sleep 0.1
done
[ $i -le 100 ] && echo "2301 served by the other instance"
kill -TERM $spid
wait $spid
echo "second status $?"
SCRIPT

sandbox "$scratch/out" "$scratch/err" sh "$scratch/two.sh" "$host"
expect_status "two instances" 0
expect_text "two instances: stdout" "$scratch/out" "== primary on 2301, second instance on 49501
2301 49501
== relayed request reaches the second instance with the relay's headers
second: /Proxy/127_0_0_1/49501/Second/x
query: a=1
header: Vexlan-WBEM-UserName: anonymous
header: File-Redirect: Allowed
header: Vexlan-HTTPServerVersion: (ten digits)
== the same page fetched directly
second: /Second/x
== a request that was relayed once is not relayed again
refused
== a foreign address in the relay URL is refused
refused
== cookies the second instance sets, through the primary's client
-- sets sid for /Second/cookie and wide for every path
fetched by: primary
fetch status: 200
instance: second
jar mode 600
jar holds the cookies
-- same host, port and path prefix
fetched by: primary
fetch status: 200
instance: second
cookie sent: sid=Jar7Secret
cookie sent: wide=Jar9Wide
-- other path
fetched by: primary
fetch status: 200
instance: second
cookie sent: wide=Jar9Wide
-- other port (the primary's own, relayed on to the same page)
fetched by: primary
fetch status: 200
instance: second
-- a relayed browser request never carries the jar's cookies
0
== a cookie of the server's own name never reaches the browser through the relay
direct answer sets it: 1
Set-Cookie: keep=1
relayed answer sets it: 0
1
== OPTIONS * on the primary: its own and the second instance's extension headers
2 name spaces
http://instance.test/extension instance primary
http://instance.test/extension instance second
== OPTIONS * on the second instance: its own
1 name spaces
http://instance.test/extension instance second
== a stalled instance: the primary keeps answering, the relay ends in 502
primary answers 200
502
== the primary stops; the other instance takes over 2301
primary status 0
2301 served by the other instance
second status 0
"
