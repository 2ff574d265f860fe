# Two server instances on one host, in the sandbox's own network: the
# primary on 2301 relays "/Proxy/127_0_0_1/<port>/Second/..." to the second
# instance, which answers with the headers it got; a relay URL naming a
# foreign address is refused; a stalled instance times out into 502 while
# the primary keeps answering; a request that already went through a relay
# is not relayed again; when the primary stops, the other instance takes
# over 2301.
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

step "a stalled instance: the primary keeps answering, the relay ends in 502"
kill -STOP $spid
curl -s -m 90 -o /dev/null -w '%{http_code}\n' "$url" >/tmp/stalled &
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
== a stalled instance: the primary keeps answering, the relay ends in 502
primary answers 200
502
== the primary stops; the other instance takes over 2301
primary status 0
2301 served by the other instance
second status 0
"
