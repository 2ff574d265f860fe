#!/bin/bash
# Comparison benchmark: two generated 20 MB reports with 20,000 sections each
# and the doubled pair, through CompareFiles (bench/compare_bench) and through
# `survey -c A B -o OUT` when that build has it, against GNU diff on the same
# pair. Prints wall time (best of 7, the runs taking turns), growth on doubling, and peak memory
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

# Runs every labelled command of CMD once per round, 7 rounds, taking turns
# so that a change in the machine's load falls on all of them alike; keeps
# per label the best wall time, the best cpu time (user + system, steadier
# than wall time on a busy machine) and the peak memory. The command lines
# are split on blanks (the work directory has none).
declare -A CMD WALL CPU MEM
run_rounds() {
  local label w u s m c
  for _ in 1 2 3 4 5 6 7; do
    for label in "$@"; do
      rm -f "$work/out"
      # shellcheck disable=SC2086
      /usr/bin/time -f '%e %U %S %M' -o "$work/time" ${CMD[$label]} >/dev/null 2>"$work/err"
      read -r w u s m < <(tail -n 1 "$work/time")
      c=$(awk "BEGIN{print $u + $s}")
      if [ -z "${WALL[$label]:-}" ] || awk "BEGIN{exit !($w < ${WALL[$label]})}"; then WALL[$label]=$w; fi
      if [ -z "${CPU[$label]:-}" ] || awk "BEGIN{exit !($c < ${CPU[$label]})}"; then CPU[$label]=$c; fi
      if [ "$m" -gt "${MEM[$label]:-0}" ]; then MEM[$label]=$m; fi
    done
  done
}

survey_works=0
if [ -x "$survey" ]; then
  printf 'Memory\n' >"$work/s1"; printf 'Other\n' >"$work/s2"
  "$survey" -c "$work/s1" "$work/s2" -o "$work/probe" >/dev/null 2>&1
  grep -q "^Compare of $work/s1 and $work/s2\$" "$work/probe" 2>/dev/null && survey_works=1
fi

status=0
labels=()
declare -A SIZE
for f in 1 2; do
  a=$work/a$f.txt b=$work/b$f.txt
  "$gen" "$a" $((20971520 * f)) $((20000 * f)) 1 || exit 1
  "$gen" "$b" $((20971520 * f)) $((20000 * f)) 1 2 || exit 1
  SIZE[$f]=$(( $(stat -c %s "$a") + $(stat -c %s "$b") ))
  CMD[cmp$f]="$cmp --compare $a $b $work/out"; labels+=(cmp$f)
  CMD[diff$f]="diff $a $b"; labels+=(diff$f)
  if [ $survey_works = 1 ]; then CMD[survey$f]="$survey -c $a $b -o $work/out"; labels+=(survey$f); fi
done
run_rounds "${labels[@]}"

mb() { awk "BEGIN{print $1/1024}"; }
ratio() { awk "BEGIN{print $1*1024/$2}"; }
for f in 1 2; do
  size=${SIZE[$f]}
  printf 'pair x%d: %d sections each, %.1f MB together\n' $f $((20000 * f)) "$(awk "BEGIN{print $size/1048576}")"
  printf '  CompareFiles       %6.2f s (cpu %5.2f s)  peak %7.1f MB  (%.2f x input)\n' "${WALL[cmp$f]}" "${CPU[cmp$f]}" "$(mb "${MEM[cmp$f]}")" "$(ratio "${MEM[cmp$f]}" "$size")"
  awk "BEGIN{exit !(${MEM[cmp$f]}*1024 <= 3*$size)}" || { echo "  goal MISSED: peak memory above 3 x input"; status=1; }
  if [ $survey_works = 1 ]; then
    printf '  survey -c A B -o   %6.2f s (cpu %5.2f s)  peak %7.1f MB  (%.2f x input)\n' "${WALL[survey$f]}" "${CPU[survey$f]}" "$(mb "${MEM[survey$f]}")" "$(ratio "${MEM[survey$f]}" "$size")"
    awk "BEGIN{exit !(${MEM[survey$f]}*1024 <= 3*$size)}" || { echo "  goal MISSED: survey peak memory above 3 x input"; status=1; }
    awk "BEGIN{exit !(${WALL[survey$f]} < ${WALL[diff$f]})}" || { echo "  goal MISSED: survey -c not faster than diff"; status=1; }
  fi
  printf '  GNU diff           %6.2f s (cpu %5.2f s)  peak %7.1f MB\n' "${WALL[diff$f]}" "${CPU[diff$f]}" "$(mb "${MEM[diff$f]}")"
  awk "BEGIN{exit !(${WALL[cmp$f]} < ${WALL[diff$f]})}" || { echo "  goal MISSED: CompareFiles not faster than diff"; status=1; }
done
growth=$(awk "BEGIN{print ${CPU[cmp2]}/${CPU[cmp1]}}")
printf 'growth on doubling (cpu time): CompareFiles %.2f x' "$growth"
awk "BEGIN{exit !($growth <= 2.2)}" || { status=1; printf ' (goal MISSED)'; }
if [ $survey_works = 1 ]; then
  sg=$(awk "BEGIN{print ${CPU[survey2]}/${CPU[survey1]}}")
  printf ', survey -c %.2f x' "$sg"
  awk "BEGIN{exit !($sg <= 2.2)}" || { status=1; printf ' (goal MISSED)'; }
fi
printf ', diff %.2f x\n' "$(awk "BEGIN{print ${CPU[diff2]}/${CPU[diff1]}}")"
[ $survey_works = 1 ] || echo "survey -c not measured: $survey is missing or has no two-file comparison yet"

# Bad input at scale: one 100 MB line in a section on each side.
rm -f "$work"/a?.txt "$work"/b?.txt
for side in a b; do
  { printf '\n%s\nLong\n%s\n' "$(printf -- '-%.0s' $(seq 40))" "$(printf -- '-%.0s' $(seq 40))"
    head -c 104857600 /dev/zero | tr '\0' "$side"; echo; } >"$work/long_$side.txt"
done
size=$(( $(stat -c %s "$work/long_a.txt") * 2 ))
CMD[long]="$cmp --compare $work/long_a.txt $work/long_b.txt $work/out"
run_rounds long
printf 'one 100 MB line each side: CompareFiles %.2f s, peak %.1f MB (%.2f x input)\n' "${WALL[long]}" "$(mb "${MEM[long]}")" "$(ratio "${MEM[long]}" "$size")"
exit $status
