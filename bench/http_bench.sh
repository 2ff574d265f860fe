#!/bin/bash
# The HTTP core beside Debian's nginx on loopback: the test host
# (tests/server_host) and nginx (one worker, keepalive_timeout 0) serve the
# same small page; wrk drives both at 1, 10 and 50 connections with
# "Connection: close". Then the host's memory after 1,000 and 100,000
# requests, and a normal request once a second while slowhttptest holds
# 1,000 slowloris connections open.
#
#   bench/http_bench.sh BUILD_DIR
#
# HTTP_BENCH_SPEED_ONLY=1 stops after the requests/s table (for quick
# comparisons while working); HTTP_BENCH_SECONDS sets each wrk run (5 s).
#
# Runs in a network namespace of its own (as root), so its ports meet
# nothing on the machine. Prints "goal MISSED" and exits 1 when a goal is
# not met.
set -u
build=$(cd "${1:?usage: http_bench.sh BUILD_DIR}" && pwd)
if [ "${HTTP_BENCH_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "http_bench: run me as root (network namespace)" >&2; exit 1; }
  exec env HTTP_BENCH_INNER=1 unshare --net --fork bash "$0" "$build"
fi
ip link set lo up
# 1,000 slow clients and the server's own files need more than the usual 1,024;
# where the hard limit is lower, as much as it allows.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
host=$build/tests/server_host/server_echo_host
for tool in wrk nginx curl slowhttptest; do
  command -v "$tool" >/dev/null || { echo "http_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$host" ] || { echo "http_bench: no test host at $host (build it first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/http_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
duration=${HTTP_BENCH_SECONDS:-5}
page=$(printf 'survey bench page %46s\n' '' | head -c 64)

# nginx, one worker, no keep-alive, the same 64-byte page.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
printf '%s' "$page" >"$work/nginx/html/static"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type text/html;
  server {
    listen 127.0.0.1:18080 backlog=4096;
    root $work/nginx/html;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

# The test host on the primary port of this namespace.
mkdir -p "$work/data"
HOST_STATIC_PAGE="$page" "$host" "$work/data" >"$work/host.out" 2>"$work/host.err" &
hostpid=$!
pids+=($hostpid)
for _ in $(seq 100); do
  grep -q '^port ' "$work/host.out" 2>/dev/null && curl -s -o /dev/null http://127.0.0.1:18080/static && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/host.out")
[ -n "$port" ] || { echo "http_bench: the test host did not start"; cat "$work/host.err"; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$port/static") <(printf '%s' "$page") ||
  { echo "http_bench: the test host does not serve the page"; exit 1; }

# run_wrk URL CONNECTIONS -> "requests/s p50_ms p99_ms"
run_wrk() {
  local threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t"$threads" -c"$2" -d"${duration}s" --latency -H 'Connection: close' "$1" >"$work/wrk.out" 2>&1
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.3f %.3f\n", rps, p50, p99 }' "$work/wrk.out"
}

printf '%-12s %12s %10s %10s %12s %10s %10s %8s %8s\n' connections host_req/s p50_ms p99_ms nginx_req/s p50_ms p99_ms ratio p99x
for c in 1 10 50; do
  read -r hr hp50 hp99 < <(run_wrk "http://127.0.0.1:$port/static" "$c")
  read -r nr np50 np99 < <(run_wrk "http://127.0.0.1:18080/static" "$c")
  ratio=$(awk -v a="$hr" -v b="$nr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  p99x=$(awk -v a="$hp99" -v b="$np99" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-12s %12s %10s %10s %12s %10s %10s %8s %8s\n' "$c" "$hr" "$hp50" "$hp99" "$nr" "$np50" "$np99" "$ratio" "$p99x"
  if [ "$c" = 50 ]; then
    awk -v r="$ratio" 'BEGIN { exit !(r >= 1.0) }' || { echo "goal MISSED: requests/s at 50 connections below nginx's"; status=1; }
    awk -v r="$p99x" 'BEGIN { exit !(r <= 1.5) }' || { echo "goal MISSED: p99 at 50 connections above 1.5x nginx's"; status=1; }
  fi
done

[ "${HTTP_BENCH_SPEED_ONLY:-}" = 1 ] && exit $status

# Memory: resident size after 1,000 and after 100,000 requests.
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$hostpid/status"; }
requests() {  # requests N: N requests over 10 connections
  wrk -t2 -c10 -d60s -H 'Connection: close' -s <(printf 'local n = 0\nresponse = function() n = n + 1 if n >= %d then wrk.thread:stop() end end\n' "$(( $1 / 2 ))") \
    "http://127.0.0.1:$port/static" >/dev/null 2>&1
}
requests 1000
rss1=$(rss)
requests 100000
rss2=$(rss)
growth=$(awk -v a="$rss2" -v b="$rss1" 'BEGIN { printf "%.2f", a / b }')
echo "RSS after 1,000 requests ${rss1} kB, after 100,000 more ${rss2} kB: ${growth}x"
awk -v g="$growth" 'BEGIN { exit !(g <= 1.1) }' || { echo "goal MISSED: RSS grew more than 1.1x"; status=1; }

# Slow clients: 1,000 slowloris connections, one normal request a second.
slowhttptest -H -c 1000 -r 500 -i 10 -l 40 -s 8192 -u "http://127.0.0.1:$port/static" -g -o "$work/slow" \
  >"$work/slow.out" 2>&1 &
slowpid=$!
pids+=($slowpid)
sleep 5
worst=0 missed=0 held=0
for _ in $(seq 25); do
  n=$(ls "/proc/$hostpid/fd" | wc -l)
  [ "$n" -gt "$held" ] && held=$n
  t=$(curl -s -o /dev/null -m 5 -w '%{http_code} %{time_total}' "http://127.0.0.1:$port/static")
  code=${t%% *} secs=${t#* }
  if [ "$code" != 200 ]; then missed=$((missed + 1)); secs=5; fi
  worst=$(awk -v a="$worst" -v b="$secs" 'BEGIN { print (b > a ? b : a) }')
  sleep 1
done
kill "$slowpid" 2>/dev/null
echo "under 1,000 slowloris connections: worst answer ${worst} s, ${missed} of 25 unanswered, host held up to ${held} descriptors"
[ "$held" -ge 900 ] || { echo "goal MISSED: the slow clients never held 900 connections open (see $work/slow.out)"; status=1; }
awk -v w="$worst" -v m="$missed" 'BEGIN { exit !(w < 1.0 && m == 0) }' ||
  { echo "goal MISSED: a normal request waited 1 s or more under slowloris"; status=1; }
exit $status
