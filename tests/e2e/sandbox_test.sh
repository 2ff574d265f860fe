# The sandbox itself: private directories, the crontab stand-in, binds, the
# table kept between calls, and nothing left on the machine.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

for d in /opt/vexlan /var/vexlan /var/spool/vexlan; do
  [ -e "$d" ] && before="${before:-}$d " || true
done
host_crontab_before=$(ls -l /usr/bin/crontab 2>/dev/null || echo none)

# Fresh private directories, the staged program, only our processes.
sandbox "$scratch/out" "$scratch/err" sh -c '
  ls -A /tmp /var/vexlan /var/spool/vexlan
  ls /opt/vexlan /opt/vexlan/survey
  ps -e -o comm= >/tmp/ps; grep -c -v -x -e sh -e ps /tmp/ps
  echo data > /var/vexlan/file; : > /tmp/Survey.leftover; touch /opt/vexlan/survey/extra'
expect_status "listing" 0
expect_text "private directories" "$scratch/out" "/tmp:

/var/spool/vexlan:

/var/vexlan:
/opt/vexlan:
survey

/opt/vexlan/survey:
$(ls "$SURVEY_STAGE/opt/vexlan/survey")
0
"
[ ! -e "$SURVEY_STAGE/opt/vexlan/survey/extra" ] || fail "a write reached the staged install"
[ ! -e /tmp/Survey.leftover ] || fail "a write reached the machine's /tmp"
for d in /opt/vexlan /var/vexlan /var/spool/vexlan; do
  if [ -e "$d" ]; then
    case " ${before:-} " in *" $d "*) ;; *) fail "$d appeared on the machine" ;; esac
  fi
done
[ "$(ls -l /usr/bin/crontab 2>/dev/null || echo none)" = "$host_crontab_before" ] ||
  fail "the machine's /usr/bin/crontab changed"

# The crontab stand-in: missing table, install, list, bad file, remove.
printf '1 2 * * * one\n' >"$scratch/tab1"
printf 'no newline' >"$scratch/tab2"
SANDBOX_BIND="$scratch/tab1:/tmp/tab1 $scratch/tab2:/tmp/tab2" \
  sandbox "$scratch/out" "$scratch/err" sh -c '
  crontab -l; echo "list: $?"
  crontab /tmp/tab1; echo "install: $?"
  crontab -l; echo "list: $?"
  crontab /tmp/tab2; echo "bad: $?"
  crontab -u root -l
  echo "2 3 * * * two" | crontab -; crontab -l
  crontab -r; echo "remove: $?"; test -e "$SANDBOX_CRONTAB_FILE"; echo "exists: $?"'
expect_status "crontab stand-in" 0
expect_text "crontab stand-in" "$scratch/out" "list: 1
install: 0
1 2 * * * one
list: 0
bad: 1
1 2 * * * one
2 3 * * * two
remove: 0
exists: 1
"
expect_text "crontab stand-in errors" "$scratch/err" "no crontab for root
new crontab file is missing newline before EOF, can't install.
"

# A fake file over a path that does not exist on the machine, and one over
# a path that does; neither changes the machine.
printf 'fake release\n' >"$scratch/release"
SANDBOX_BIND="$scratch/release:/etc/sandbox-test/fake-release $scratch/release:/etc/hostname" \
  sandbox "$scratch/out" "$scratch/err" sh -c 'cat /etc/sandbox-test/fake-release /etc/hostname'
expect_status "binds" 0
expect_text "binds" "$scratch/out" "fake release
fake release
"
[ ! -e /etc/sandbox-test ] || fail "a bind target appeared on the machine"

# The table carried from one call to the next.
export SANDBOX_CRONTAB="$scratch/table"
sandbox "$scratch/out" "$scratch/err" sh -c 'echo "5 5 * * * kept" | crontab -'
sandbox "$scratch/out" "$scratch/err" crontab -l
expect_text "table kept between calls" "$scratch/out" "5 5 * * * kept
"
sandbox "$scratch/out" "$scratch/err" crontab -r
[ ! -e "$SANDBOX_CRONTAB" ] || fail "a removed table came back"
unset SANDBOX_CRONTAB

# A machine image made under /tmp stays visible at its own path.
img=$(mktemp -d /tmp/sandbox_test.XXXXXX)
echo marker >"$img/marker"
SURVEY_MACHINE=$img sandbox "$scratch/out" "$scratch/err" sh -c 'cat "$SURVEY_MACHINE/marker"'
rm -rf "$img"
expect_text "image under /tmp" "$scratch/out" "marker
"

# A network of its own: only loopback, up, and a port held on the machine
# is free inside (two sandboxes can both listen on 2301).
holder=$(mktemp -d "$scratch/net.XXXXXX")
python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(1); open(sys.argv[1], "w").write(str(s.getsockname()[1])); time.sleep(60)' \
  "$holder/port" &
hold=$!
i=0
while [ ! -s "$holder/port" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
port=$(cat "$holder/port")
sandbox "$scratch/out" "$scratch/err" python3 -c 'import socket,sys
names = sorted(n for _, n in socket.if_nameindex())
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
print(" ".join(names), "bound", "connected")' "$port"
kill $hold 2>/dev/null || true
wait $hold 2>/dev/null || true
expect_status "own network" 0
expect_text "own network" "$scratch/out" "lo bound connected
"

# The exit status passes through.
sandbox "$scratch/out" "$scratch/err" sh -c 'exit 7'
expect_status "status passes through" 7
echo PASS
