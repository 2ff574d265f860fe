# Scheduling and unscheduling through root's crontab (the sandbox's
# stand-in): the lines kept, the lines dropped, and a missing or empty table.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
export SANDBOX_CRONTAB="$scratch/table"
: >"$scratch/empty"

# run WORDS...: one survey call in a fresh sandbox sharing the table.
run() {
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey $*; s=\$?; ls -A /tmp; exit \$s"
  expect_file "survey $*: stdout" "$scratch/out" "$scratch/empty"
}

# expect_table WHAT TEXT: the table holds exactly TEXT; "missing" = no table.
expect_table() {
  if [ "$2" = missing ]; then
    [ ! -e "$SANDBOX_CRONTAB" ] || fail "$1: a table exists"
  else
    [ -e "$SANDBOX_CRONTAB" ] || fail "$1: no table"
    expect_text "$1" "$SANDBOX_CRONTAB" "$2"
  fi
}

# No table at all: schedule twice gives two lines, unschedule empties it.
rm -f "$SANDBOX_CRONTAB"
run -s "'3002***'"
expect_status "first schedule" 0
expect_text "first schedule: stderr" "$scratch/err" ""
expect_table "first schedule" "30 02 * * * /opt/vexlan/survey/survey
"
run -s "'3002***'"
expect_status "second schedule" 0
expect_table "second schedule" "30 02 * * * /opt/vexlan/survey/survey
30 02 * * * /opt/vexlan/survey/survey
"
run -u
expect_status "unschedule" 0
expect_table "unschedule" ""

# A table of other jobs: comment lines (first non-blank '#') go on every
# edit, other jobs stay (a trailing note included), unschedule drops every
# survey line.
cat >"$SANDBOX_CRONTAB" <<'TABLE'
# m h dom mon dow command
15 1 * * * /usr/local/bin/backup
0 0 * * * /opt/vexlan/survey/survey
  # indented comment
5 5 * * * echo done # trailing note
*/10 * * * * /usr/bin/true
TABLE
run -s "'0000**01'"
expect_status "schedule over other jobs" 0
expect_table "schedule over other jobs" "15 1 * * * /usr/local/bin/backup
0 0 * * * /opt/vexlan/survey/survey
5 5 * * * echo done # trailing note
*/10 * * * * /usr/bin/true
00 00 * * 01 /opt/vexlan/survey/survey
"
run -u
expect_status "unschedule over other jobs" 0
expect_table "unschedule over other jobs" "15 1 * * * /usr/local/bin/backup
5 5 * * * echo done # trailing note
*/10 * * * * /usr/bin/true
"

# A job with a note after it survives scheduling and unscheduling.
printf '0 3 * * * /usr/local/bin/backup # nightly\n' >"$SANDBOX_CRONTAB"
run -s "'3002***'"
expect_status "schedule beside a noted job" 0
expect_table "schedule beside a noted job" "0 3 * * * /usr/local/bin/backup # nightly
30 02 * * * /opt/vexlan/survey/survey
"
run -u
expect_status "unschedule beside a noted job" 0
expect_table "unschedule beside a noted job" "0 3 * * * /usr/local/bin/backup # nightly
"

# -u with -s only unschedules.
printf '1 1 * * * /opt/vexlan/survey/survey\n' >"$SANDBOX_CRONTAB"
run -u -s "'3002***'"
expect_status "-u with -s" 0
expect_table "-u with -s" ""

# An empty table schedules and unschedules like any other.
: >"$SANDBOX_CRONTAB"
run -s "'*****'"
expect_table "schedule on an empty table" "* * * * * /opt/vexlan/survey/survey
"
rm -f "$SANDBOX_CRONTAB"
run -u
expect_status "unschedule without a table" 0
expect_table "unschedule without a table" ""

# Malformed schedules: the message, status 255, the table untouched.
rm -f "$SANDBOX_CRONTAB"
for bad in 300 '3002****' '3002**' '3a02***'; do
  run -s "'$bad'"
  expect_status "schedule $bad" 255
  expect_text "schedule $bad: stderr" "$scratch/err" "ERROR: Schedule parameter not formated correctly
"
  expect_table "schedule $bad" missing
done
echo PASS
