# A capture of the main sample machine: banner first, the three parts in
# their order, the level guard on whole sections, and the one-file
# comparison that captures into a temporary file and removes it.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
export SURVEY_MACHINE="$SURVEY_MACHINES/sample-server"
[ -d "$SURVEY_MACHINE" ] || fail "no sample-server image"

# headings FILE: the level-1 titles in order (the line after an 80-hyphen
# rule that follows an empty line), without their centring.
headings() {
  awk -v rule="$(printf '%080d' 0 | tr 0 -)" \
    'BEGIN { prev = "x" } prev == "" && $0 == rule { getline t; sub(/^ +/, "", t); print t } { prev = $0 }' "$1"
}

for level in 1 4 5; do
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey -tv $level"
  expect_status "capture at level $level" 0
  sed -n 1p "$scratch/out" | grep -qx -- '-\{80\}' || fail "level $level: no banner rule first"
  sed -n 2p "$scratch/out" | grep -qx "Survey For Unix/Linux Version: 1.0.4-2 \{22\} Verbosity Level: $level" ||
    fail "level $level: banner line 2: $(sed -n 2p "$scratch/out")"
  sed -n 5p "$scratch/out" | grep -q '^Output to Terminal  *[^ ]' || fail "level $level: banner path line"
  headings "$scratch/out" >"$scratch/headings"
  expect_text "level $level: parts" "$scratch/headings" "Hardware Information
Storage Information
Software Information
"
  micro=$(grep -c '^Processor Microcode Information$' "$scratch/out" || true)
  if [ $level = 5 ]; then want=1; else want=0; fi
  [ "$micro" = $want ] || fail "level $level: microcode section appears $micro times"
done

# A capture to a named file: the banner names it.
sandbox "$scratch/out" "$scratch/err" sh -c "$survey -o /var/vexlan/r.txt; s=\$?; head -5 /var/vexlan/r.txt; exit \$s"
expect_status "capture to a file" 0
sed -n 5p "$scratch/out" | grep -q '^/var/vexlan/r.txt  *[^ ]' || fail "capture to a file: banner path line"

# One-file comparison into a named file: the comparison's banner names that
# file, and the temporary capture is gone afterwards.
printf 'old\n' >"$scratch/old.txt"
SANDBOX_BIND="$scratch/old.txt:/var/vexlan/old.txt" sandbox "$scratch/out" "$scratch/err" \
  sh -c "$survey -c /var/vexlan/old.txt -o /var/vexlan/cmp.txt; s=\$?; ls -A /tmp; head -5 /var/vexlan/cmp.txt; exit \$s"
expect_status "one-file comparison" 0
[ "$(sed -n 1p "$scratch/out")" = "Comparing only one file." ] || fail "one-file comparison: no note"
sed -i 1d "$scratch/out"
sed -n 5p "$scratch/out" | grep -q '^/var/vexlan/cmp.txt  *[^ ]' ||
  fail "one-file comparison: banner does not name the output: $(cat "$scratch/out")"
[ "$(sed -n 1p "$scratch/out")" = "$(printf '%080d' 0 | tr 0 -)" ] ||
  fail "one-file comparison: temporary files left in /tmp: $(cat "$scratch/out")"
echo PASS
