# The ROM/Misc, Legacy Port, ASR and IML Log sections of the main sample:
# present in order at level 3, only ROM/Misc below it, and the log section
# holding every event of the sample log with only the deliberately unknown
# ones reading "Unknown Event".
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
export SURVEY_MACHINE="$SURVEY_MACHINES/sample-server"
[ -d "$SURVEY_MACHINE" ] || fail "no sample-server image"
log="$SURVEY_MACHINE/dev/vxlhealth/cevt"

# sections FILE: the level-2 titles in order (the line after a 40-hyphen rule
# that follows an empty line).
sections() {
  awk -v rule="$(printf '%040d' 0 | tr 0 -)" \
    'BEGIN { prev = "x" } prev == "" && $0 == rule { getline t; print t } { prev = $0 }' "$1"
}

sandbox "$scratch/out" "$scratch/err" sh -c "$survey -t"
expect_status "capture at level 3" 0
sections "$scratch/out" | grep -x -e 'ROM/Misc Information' -e 'PCI Information' \
  -e 'Legacy Port Information' -e 'ASR Information' -e 'IML Log' >"$scratch/sections"
expect_text "level 3: sections" "$scratch/sections" "ROM/Misc Information
PCI Information
Legacy Port Information
ASR Information
IML Log
"
# The log section: one line per event, from the heading to the next blank line.
awk -v rule="$(printf '%040d' 0 | tr 0 -)" \
  'found && /^$/ { exit } found == 2 { print } $0 == "IML Log" { found = 1; next } found == 1 && $0 == rule { found = 2 }' \
  "$scratch/out" >"$scratch/iml"
events=$(grep -c '^event ' "$log")
lines=$(grep -c '^\[[0-1][0-9]/[0-3][0-9]/[0-9]\{4\} .*\]$' "$scratch/iml" || true)
[ "$lines" = "$events" ] || fail "IML Log: $lines entry lines for $events events"
[ "$(sed -n 1p "$scratch/iml")" = "[01/01/2003 Empty]" ] || fail "IML Log: first line $(sed -n 1p "$scratch/iml")"
unknown=$(grep -c 'Unknown Event' "$scratch/iml" || true)
[ "$unknown" = 7 ] || fail "IML Log: $unknown unknown events, 7 expected"
tail -n 7 "$scratch/iml" | grep -vq 'Unknown Event' && fail "IML Log: an unknown event outside the last seven"
grep -q '^Automatic Server Recovery Status: ' "$scratch/out" || fail "ASR section without its status line"
# The sample's system configuration block gives each port its interrupt.
grep -A4 -x 'Legacy Port Information' "$scratch/out" | tail -n 3 >"$scratch/ports"
expect_text "Legacy Port lines" "$scratch/ports" "UART 1: COM 1  - IRQ 4
UART 2: COM 2  - IRQ 3
Parallel Port: LPT 3  - IRQ 7  - DMA 3
"

sandbox "$scratch/out" "$scratch/err" sh -c "$survey -tv 2"
expect_status "capture at level 2" 0
sections "$scratch/out" | grep -x -e 'ROM/Misc Information' -e 'Legacy Port Information' \
  -e 'ASR Information' -e 'IML Log' >"$scratch/sections" || true
expect_text "level 2: sections" "$scratch/sections" "ROM/Misc Information
"
echo PASS
