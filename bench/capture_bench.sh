#!/bin/sh
# Whole capture of the main sample machine against the floor it cannot beat:
# the nineteen operating-system captures run directly by one shell script,
# each into a temp file, as the collector does. The collector's overhead is
# the capture's time over the script's; the goal is 30% at most.
#
# usage: capture_bench.sh [BUILD_DIR] [RUNS]   (as root: the collector needs it)
set -eu
build=${1:-${SURVEY_BINARY_DIR:-$(dirname "$0")/../build}}
runs=${2:-20}
survey="$build/survey/survey"
image="$build/machines/sample-server"
[ -x "$survey" ] || { echo "capture_bench: no collector at $survey" >&2; exit 1; }
[ -f "$image/dev/mem" ] || { echo "capture_bench: no sample image at $image" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "capture_bench: run as root" >&2; exit 1; }

work=$(mktemp -d /tmp/capture_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The same sources, in the collector's capture order.
cat >"$work/direct.sh" <<'SCRIPT'
t=$(mktemp /tmp/Survey.XXXXXX)
run() { sh -c "$1 > $t"; cat "$t" >/dev/null; }
file() { cat "$1" >/dev/null 2>&1 || true; }
run "/bin/uname -a"
file /proc/version
for f in /etc/mandrake-release /etc/redhat-release /etc/turbolinux-release /etc/SuSE-release /etc/.issue; do
  [ -r "$f" ] || true
done
for f in /etc/redhat-release /etc/turbolinux-release /etc/SuSE-release /etc/.issue; do
  [ -r "$f" ] && { cat "$f" >/dev/null; break; } || true
done
run "/usr/bin/uptime"
file /etc/fstab
run "/bin/mount"
run "/bin/df -h -a -T"
file /etc/modules.conf || file /etc/conf.modules
run "/bin/rpm -qa"
run "/sbin/ifconfig"
run "/sbin/lsmod"
file /var/log/boot.log
run "/bin/dmesg"
file /var/log/dmesg
file /proc/meminfo
run "/bin/ps -A -o pid -o user -o args -o pcpu -o size -o time -o tty"
run "/sbin/route"
run "/sbin/swapon -s"
rm -f "$t"
SCRIPT

now() { date +%s%N; }

# time_runs COMMAND...: total nanoseconds of $runs runs, output discarded.
time_runs() {
  start=$(now)
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$@" >/dev/null 2>&1 || true
    i=$((i + 1))
  done
  echo $(($(now) - start))
}

# One warm-up of each, then alternate so drift hits both alike.
SURVEY_MACHINE="$image" "$survey" -t -v 5 >/dev/null 2>&1 || true
sh "$work/direct.sh" >/dev/null 2>&1
capture=0 direct=0
for round in 1 2; do
  capture=$((capture + $(SURVEY_MACHINE="$image" time_runs "$survey" -t -v 5)))
  direct=$((direct + $(time_runs sh "$work/direct.sh")))
done
total=$((runs * 2))
awk -v c="$capture" -v d="$direct" -v n="$total" 'BEGIN {
  printf "runs per side:          %d\n", n
  printf "collector capture (ms): %.2f\n", c / n / 1e6
  printf "nineteen commands (ms): %.2f\n", d / n / 1e6
  printf "collector overhead:     %.1f%% (goal: at most 30%%)\n", (c - d) * 100 / d
}'
