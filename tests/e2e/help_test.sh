# The help text byte for byte, the option errors with their messages and
# statuses, and the root check, run from the staged install.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
tab=$(printf '\t')
# Line 2 is the maker's copyright line, a fixed text of the product; take it
# from the program and state every other byte here.
sandbox "$scratch/banner" "$scratch/err" sh -c "$survey -h | sed -n 2p"
copyright=$(cat "$scratch/banner")
case "$copyright" in
  *Vexlan*) ;;
  *) fail "help line 2 is not the maker's copyright line: '$copyright'" ;;
esac

cat >"$scratch/help" <<HELP
Survey for Unix/Linux Version: 1.0.4-2 
$copyright
Command line help:
${tab}v Level         Increase verbosity of output, Level is integer 1..5
${tab}                Level 1 is the least filter level, 5 is the most
${tab}s mmhhddMMDD    Schedule automatic execution. mmhhddMMDD
${tab}                mm=minute, hh=hour, dd=day, MM=month, DD=Day of Week
${tab}u               Stop scheduling of survey running
${tab}c File1 [file2] Compare a file to the current output or
${tab}                if two files are specified compare the
${tab}                files without generating a new report
${tab}t               Output to the terminal
${tab}o File          Specify name to output to. Default is
${tab}                /var/vexlan/survey/survey<date>.txt
${tab}f               Forces the use of the file specified by
${tab}                the -o option. If no -o option is specified
${tab}                this option is ignored
${tab}w               Starts the daemon that will enable viewing
${tab}                of survey output through the web
${tab}?,h             Display this help.  No other options will be
${tab}                performed
SEE "man survey" for more help

HELP
: >"$scratch/empty"

# Help requests: the help alone on standard output, nothing else done.
for words in "-h" "'-?'" "-q" "-th" "-o /tmp/r.txt -v 5" "a b c d"; do
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey $words; s=\$?; ls -A /tmp /var/vexlan; exit \$s"
  expect_status "survey $words" 0
  { cat "$scratch/help"; printf '/tmp:\n\n/var/vexlan:\n'; } >"$scratch/want"
  expect_file "survey $words: stdout" "$scratch/out" "$scratch/want"
  expect_file "survey $words: stderr" "$scratch/err" "$scratch/empty"
done

# Option errors: the message on standard error, the help, status 255.
while IFS='|' read -r words message; do
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey $words"
  expect_status "survey $words" 255
  expect_file "survey $words: stdout" "$scratch/out" "$scratch/help"
  expect_text "survey $words: stderr" "$scratch/err" "$message
"
done <<'CASES'
-ov x|survey: Level must 1 to 5
-v 0|survey: Level must 1 to 5
-v abc|survey: Level must 1 to 5
-v|survey: The -v option must be followed by a Level
-t -v|survey: The -v option must be followed by a Level
-c|survey: The -c option must be followed by atleast one file name
-c -t|survey: The -c option must be followed by atleast one file name
-o|survey: The -o option must be followed by a file name
-s -u|survey: The -s option must be followed by a time
CASES

# -t and -o together: their own message, no help, nothing written.
for words in "-t -o /tmp/r.txt" "-to /tmp/r.txt"; do
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey $words; s=\$?; ls -A /tmp; exit \$s"
  expect_status "survey $words" 255
  expect_file "survey $words: stdout" "$scratch/out" "$scratch/empty"
  expect_text "survey $words: stderr" "$scratch/err" "Only one of the following options can be specified: o, t
"
done

# Not root: the message on both streams before anything else, status 0.
if command -v setpriv >/dev/null 2>&1; then
  for words in "-h" "-v 9" "-u"; do
    sandbox "$scratch/out" "$scratch/err" \
      setpriv --reuid=65534 --regid=65534 --clear-groups $survey $words
    expect_status "non-root survey $words" 0
    expect_text "non-root survey $words: stdout" "$scratch/out" "ERROR: Sorry this program can only be run by root.
"
    expect_text "non-root survey $words: stderr" "$scratch/err" "ERROR: Sorry this program can only be run by root.
"
  done
else
  echo "setpriv missing: root check not exercised"
fi
echo PASS
