#!/bin/sh
# Whole capture of the main sample machine against the floor it cannot beat:
# the nineteen operating-system captures run directly by one shell script,
# each into a temp file, as the collector does. The collector's overhead is
# the capture's time over the script's; the goal is 30% at most.
# Where strace is installed, a third script replays every shell command one
# traced capture started (the nineteen, the banner's date and the storage
# survey's find, ls and cat), which leaves the collector's own work.
# Runs alternate between the scripts and the figures are medians, so load
# from other work on the machine hits all sides alike.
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
# A command goes through sh into the temp file, as system() runs it; a file
# is copied by cat, the shell's way of reading one.
run() { sh -c "$1 > $t"; }
file() { cat "$1" >"$t" 2>/dev/null || true; }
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
if [ -s /etc/modules.conf ]; then file /etc/modules.conf; else file /etc/conf.modules; fi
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

# Every shell command of one capture, its temp file replaced by our own.
every=""
if command -v strace >/dev/null 2>&1; then
  SURVEY_MACHINE="$image" strace -f -s 4096 -e trace=execve -o "$work/trace" "$survey" -t -v 5 >/dev/null 2>&1 || true
  grep 'execve("/bin/sh", \["sh", "-c", ' "$work/trace" |
    sed 's/.*execve("\/bin\/sh", \["sh", "-c", "//; s/"\], 0x[0-9a-f]* .*//; s/\\"/"/g' |
    sed "s|/tmp/Survey\.[A-Za-z0-9]\{6\}|$work/capture.tmp|g" >"$work/commands"
  {
    echo "t='$work/capture.tmp'"
    sed -n '/^file()/p; /^file /p; /^if \[ -s/p; /^for f in/,/^done/p' "$work/direct.sh"
    echo 'while IFS= read -r cmd; do'
    echo '  sh -c "$cmd" >/dev/null 2>&1 || true'
    echo "done <'$work/commands'"
    echo 'rm -f "$t"'
  } >"$work/every.sh"
  [ -n "${BENCH_SHOW:-}" ] && cat "$work/every.sh" "$work/commands" >&2
  every="$work/every.sh"
fi

now() { date +%s%N; }

# once FILE COMMAND...: appends the nanoseconds of one run to FILE.
once() {
  out=$1
  shift
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  echo $(($(now) - start)) >>"$out"
}

median_ms() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }'
}

# One warm-up of each, then alternate.
SURVEY_MACHINE="$image" "$survey" -t -v 5 >/dev/null 2>&1 || true
sh "$work/direct.sh" >/dev/null 2>&1
i=0
while [ "$i" -lt "$runs" ]; do
  SURVEY_MACHINE="$image" once "$work/t.capture" "$survey" -t -v 5
  once "$work/t.direct" sh "$work/direct.sh"
  [ -n "$every" ] && once "$work/t.every" sh "$every"
  i=$((i + 1))
done
capture=$(median_ms "$work/t.capture")
direct=$(median_ms "$work/t.direct")
echo "runs per side:                $runs (medians)"
echo "collector capture (ms):       $capture"
echo "nineteen commands (ms):       $direct"
awk -v c="$capture" -v d="$direct" 'BEGIN {
  o = (c - d) * 100 / d
  printf "collector overhead:           %.1f%% (goal: at most 30%%: %s)\n", o, o <= 30 ? "met" : "not met"
}'
if [ -n "$every" ]; then
  all=$(median_ms "$work/t.every")
  echo "all $(wc -l <"$work/commands") commands it starts (ms): $all"
  awk -v c="$capture" -v a="$all" -v d="$direct" 'BEGIN {
    printf "collector own work:           %.2f ms (%.1f%% over all its commands, %.1f%% of the nineteen)\n", c - a, (c - a) * 100 / a, (c - a) * 100 / d
  }'
fi
