# The maker's signature decides whether a capture runs: the main sample
# captures, the sample without the signature stops with the message on the
# terminal, in the report and with status 255.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
message="ERROR: This program can only be run on a Vexlan Server."

SURVEY_MACHINE="$SURVEY_MACHINES/sample-nosig" sandbox "$scratch/out" "$scratch/err" "$survey" -t
expect_status "capture without the signature" 255
expect_text "terminal output without the signature" "$scratch/out" "$message
$message
"

SURVEY_MACHINE="$SURVEY_MACHINES/sample-nosig" sandbox "$scratch/out" "$scratch/err" \
  sh -c "$survey -o /var/vexlan/r.txt; echo rc=\$?; cat /var/vexlan/r.txt"
expect_text "report file without the signature" "$scratch/out" "$message
rc=255
$message
"

SURVEY_MACHINE="$SURVEY_MACHINES/sample-server" sandbox "$scratch/out" "$scratch/err" "$survey" -t -v 1
expect_status "capture of the main sample" 0
grep -qF "$message" "$scratch/out" && fail "the main sample was refused"
grep -q '^ *Hardware Information$' "$scratch/out" || fail "no hardware part"
grep -q '^ *Software Information$' "$scratch/out" || fail "no software part"
