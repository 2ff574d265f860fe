#!/bin/bash
# Comparison benchmark: two generated 20 MB reports with 20,000 sections each
# and the doubled pair, through CompareFiles (bench/compare_bench) and through
# `survey -c A B -o OUT` when that build has it, against GNU diff on the same
# pair. Prints wall time (best of 5), growth on doubling, and peak memory
# against the two files' size. Also a pair of reports made of one 100 MB line.
#
#   bench/compare_bench.sh BUILD_DIR
set -u
build=${1:?usage: compare_bench.sh BUILD_DIR}
gen=$build/tools-bin/reportgen
cmp=$build/bench/compare_bench
survey=$build/survey/survey
for tool in "$gen" "$cmp"; do
  [ -x "$tool" ] || { echo "compare_bench: $tool is not built" >&2; exit 1; }
done
work=$(mktemp -d /tmp/compare_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Runs a command 5 times; prints "best_wall_s best_cpu_s peak_kib" (cpu =
# user + system, steadier than wall time on a busy machine).
measure() {
  local wall="" cpu="" mem=0 w u s m c
  for _ in 1 2 3 4 5; do
    rm -f "$work/out"
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"
    read -r w u s m < <(tail -n 1 "$work/time")
    c=$(awk "BEGIN{print $u + $s}")
    if [ -z "$wall" ] || awk "BEGIN{exit !($w < $wall)}"; then wall=$w; fi
    if [ -z "$cpu" ] || awk "BEGIN{exit !($c < $cpu)}"; then cpu=$c; fi
    [ "$m" -gt "$mem" ] && mem=$m
  done
  echo "$wall $cpu $mem"
}

survey_works=0
if [ -x "$survey" ]; then
  printf 'Memory\n' >"$work/s1"; printf 'Other\n' >"$work/s2"
  "$survey" -c "$work/s1" "$work/s2" -o "$work/probe" >/dev/null 2>&1
  grep -q "^Compare of $work/s1 and $work/s2\$" "$work/probe" 2>/dev/null && survey_works=1
fi

status=0
declare -A T
for f in 1 2; do
  a=$work/a$f.txt b=$work/b$f.txt
  "$gen" "$a" $((20971520 * f)) $((20000 * f)) 1 || exit 1
  "$gen" "$b" $((20971520 * f)) $((20000 * f)) 1 2 || exit 1
  size=$(( $(stat -c %s "$a") + $(stat -c %s "$b") ))
  read -r t tc m < <(measure "$cmp" --compare "$a" "$b" "$work/out")
  read -r dt dtc dm < <(measure diff "$a" "$b")
  T[cmp$f]=$tc; T[diff$f]=$dtc
  printf 'pair x%d: %d sections each, %.1f MB together\n' $f $((20000 * f)) "$(awk "BEGIN{print $size/1048576}")"
  printf '  CompareFiles       %6.2f s (cpu %5.2f s)  peak %7.1f MB  (%.2f x input)\n' "$t" "$tc" "$(awk "BEGIN{print $m/1024}")" "$(awk "BEGIN{print $m*1024/$size}")"
  awk "BEGIN{exit !($m*1024 <= 3*$size)}" || { echo "  goal MISSED: peak memory above 3 x input"; status=1; }
  if [ $survey_works = 1 ]; then
    read -r st stc sm < <(measure "$survey" -c "$a" "$b" -o "$work/out")
    T[survey$f]=$stc
    printf '  survey -c A B -o   %6.2f s (cpu %5.2f s)  peak %7.1f MB  (%.2f x input)\n' "$st" "$stc" "$(awk "BEGIN{print $sm/1024}")" "$(awk "BEGIN{print $sm*1024/$size}")"
    awk "BEGIN{exit !($sm*1024 <= 3*$size)}" || { echo "  goal MISSED: survey peak memory above 3 x input"; status=1; }
    awk "BEGIN{exit !($st < $dt)}" || { echo "  goal MISSED: survey -c not faster than diff"; status=1; }
  fi
  printf '  GNU diff           %6.2f s (cpu %5.2f s)  peak %7.1f MB\n' "$dt" "$dtc" "$(awk "BEGIN{print $dm/1024}")"
  awk "BEGIN{exit !($t < $dt)}" || { echo "  goal MISSED: CompareFiles not faster than diff"; status=1; }
done
growth=$(awk "BEGIN{print ${T[cmp2]}/${T[cmp1]}}")
printf 'growth on doubling (cpu time): CompareFiles %.2f x' "$growth"
awk "BEGIN{exit !($growth <= 2.2)}" || { status=1; printf ' (goal MISSED)'; }
if [ $survey_works = 1 ]; then
  sg=$(awk "BEGIN{print ${T[survey2]}/${T[survey1]}}")
  printf ', survey -c %.2f x' "$sg"
  awk "BEGIN{exit !($sg <= 2.2)}" || { status=1; printf ' (goal MISSED)'; }
fi
printf ', diff %.2f x\n' "$(awk "BEGIN{print ${T[diff2]}/${T[diff1]}}")"
[ $survey_works = 1 ] || echo "survey -c not measured: $survey is missing or has no two-file comparison yet"

# Bad input at scale: one 100 MB line in a section on each side.
rm -f "$work"/a?.txt "$work"/b?.txt
for side in a b; do
  { printf '\n%s\nLong\n%s\n' "$(printf -- '-%.0s' $(seq 40))" "$(printf -- '-%.0s' $(seq 40))"
    head -c 104857600 /dev/zero | tr '\0' "$side"; echo; } >"$work/long_$side.txt"
done
size=$(( $(stat -c %s "$work/long_a.txt") * 2 ))
read -r t tc m < <(measure "$cmp" --compare "$work/long_a.txt" "$work/long_b.txt" "$work/out")
printf 'one 100 MB line each side: CompareFiles %.2f s, peak %.1f MB (%.2f x input)\n' "$t" "$(awk "BEGIN{print $m/1024}")" "$(awk "BEGIN{print $m*1024/$size}")"
exit $status
