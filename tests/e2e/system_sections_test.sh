# The system, enclosure, processor, memory, memory protection and microcode
# sections of a level-5 capture of every sample, against the golden
# sections; and the comparison of the SMBIOS sample with the SIT-only one.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
golden="$SURVEY_SOURCE_DIR/tests/golden/system"

# sections FILE: the level-2 sections these writers own, headings included.
sections() {
  awk -v r40="$(printf '%40s' '' | tr ' ' -)" -v r80="$(printf '%80s' '' | tr ' ' -)" '
    { line[NR] = $0 }
    END {
      want["System Information"] = 1
      want["Vexlan Server Blade Enclosure Information"] = 1
      want["Processor Information"] = 1
      want["Memory Information"] = 1
      want["Advanced Memory Protection Information"] = 1
      want["Processor Microcode Information"] = 1
      keep = 0
      for (i = 1; i <= NR; i++) {
        if (line[i] == "" && line[i + 1] == r40 && line[i + 3] == r40) keep = (line[i + 2] in want)
        else if (line[i] == "" && line[i + 1] == r80) keep = 0
        if (keep) print line[i]
      }
    }' "$1"
}

for name in sample-server sample-blade sample-smbios21 sample-smbios20 sample-sitonly; do
  export SURVEY_MACHINE="$SURVEY_MACHINES/$name"
  [ -d "$SURVEY_MACHINE" ] || fail "no $name image"
  sandbox "$scratch/out" "$scratch/err" "$survey" -t -v 5
  expect_status "$name capture" 0
  sections "$scratch/out" >"$scratch/got"
  expect_file "$name sections" "$scratch/got" "$golden/$name.txt"
done

# Two captures, then their comparison: the sections that differ show both
# machines' lines.
cat >"$scratch/pair.sh" <<SH
set -e
SURVEY_MACHINE="$SURVEY_MACHINES/sample-server" $survey -o /var/vexlan/smbios.txt >/dev/null 2>&1
SURVEY_MACHINE="$SURVEY_MACHINES/sample-sitonly" $survey -o /var/vexlan/sitonly.txt >/dev/null 2>&1
$survey -c /var/vexlan/smbios.txt /var/vexlan/sitonly.txt -t
SH
sandbox "$scratch/out" "$scratch/err" sh "$scratch/pair.sh"
expect_status "comparison" 0
for text in "Processor ID[Proc 1]:" "Processor 1:0:" "Memory [Bank 1] [DIMM 1]:" "Memory Socket 0:1:" \
  "System Name: VS5800 Server G2" "System Name: Vexlan VS5800 Server"; do
  grep -qF -- "$text" "$scratch/out" || fail "comparison: no line with '$text'"
done
echo PASS
