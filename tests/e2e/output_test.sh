# Where a capture or comparison goes: the terminal, -o with and without -f,
# default time-stamped names; never overwriting a report; the I/O privilege
# refusal and a machine that is not the maker's.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
nosig="$SURVEY_MACHINES/sample-nosig"
[ -d "$nosig" ] || fail "no sample-nosig image in $SURVEY_MACHINES"
notours="ERROR: This program can only be run on a Vexlan Server.
"
exists="An error occoured while trying to create file to write to: File exists
"
: >"$scratch/empty"

# Runs a shell snippet in a sandbox showing the sample without a signature.
inside() {
  SURVEY_MACHINE=$nosig sandbox "$scratch/out" "$scratch/err" sh -c "$1"
}

# -o on an existing file, a directory, or in a missing directory: the
# system's text, status 255, and the file as it was.
inside "printf 'old report\n' >/tmp/r.txt; chmod 640 /tmp/r.txt
  $survey -o /tmp/r.txt; s=\$?; cat /tmp/r.txt; stat -c %a /tmp/r.txt; exit \$s"
expect_status "-o existing file" 255
expect_text "-o existing file: stderr" "$scratch/err" "$exists"
expect_text "-o existing file: left alone" "$scratch/out" "old report
640
"
inside "mkdir /tmp/d; $survey -o /tmp/d"
expect_status "-o directory" 255
expect_text "-o directory" "$scratch/err" "$exists"
inside "$survey -o /tmp/missing/r.txt"
expect_status "-o in a missing directory" 255
expect_text "-o in a missing directory" "$scratch/err" "An error occoured while trying to create file to write to: No such file or directory
"
inside "mkdir /tmp/d; $survey -f -o /tmp/d"
expect_status "-f -o directory" 255
expect_text "-f -o directory" "$scratch/err" "An error occoured while trying to create file to write to: Is a directory
"

# A new -o file is private; -f rewrites an existing one from its start.
inside "$survey -o /tmp/new.txt; s=\$?; stat -c %a /tmp/new.txt; cat /tmp/new.txt; exit \$s"
expect_status "-o new file" 255
expect_text "-o new file" "$scratch/out" "${notours}600
$notours"
inside "head -c 5000 /dev/zero >/tmp/r.txt; $survey -o /tmp/r.txt -f; s=\$?; cat /tmp/r.txt; exit \$s"
expect_status "-o -f existing file" 255
expect_text "-o -f rewrites" "$scratch/out" "$notours$notours"

# Default names: survey<stamp>.txt (also for -f alone and for a two-file
# comparison), compare<stamp>.txt for a one-file comparison; 0600.
stamp='[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]'
for words in "" "-f" "-v 5"; do
  inside "$survey $words; s=\$?; cd /var/vexlan/survey && for f in *; do echo \$f; stat -c %a \$f; cat \$f; done; exit \$s"
  expect_status "default name ($words)" 255
  name=$(sed -n 2p "$scratch/out")
  case "$name" in survey$stamp.txt) ;; *) fail "default name ($words): '$name'" ;; esac
  expect_text "default name ($words)" "$scratch/out" "$notours$name
600
$notours"
done

printf 'one\n' >"$scratch/a.txt"
printf 'two\n' >"$scratch/b.txt"
SANDBOX_BIND="$scratch/a.txt:/tmp/a.txt $scratch/b.txt:/tmp/b.txt" \
  inside "$survey -c /tmp/a.txt /tmp/b.txt; s=\$?; cd /var/vexlan/survey && ls; cat *; exit \$s"
expect_status "two-file comparison" 0
name=$(sed -n 1p "$scratch/out")
case "$name" in survey$stamp.txt) ;; *) fail "two-file comparison name: '$name'" ;; esac
sed -n 6p "$scratch/out" | grep -q "^/var/vexlan/survey/$name " ||
  fail "two-file comparison: banner does not name /var/vexlan/survey/$name"
sed -n 3p "$scratch/out" | grep -q '^Survey For Unix/Linux Version: 1.0.4-2  *Verbosity Level: 3$' ||
  fail "two-file comparison: no banner"

# One-file comparison: the note, the capture in a temporary file that is
# removed, the comparison's own name.
SANDBOX_BIND="$scratch/a.txt:/var/vexlan/old.txt" \
  inside "$survey -c /var/vexlan/old.txt -t; s=\$?; ls -A /tmp; exit \$s"
expect_status "one-file comparison to the terminal" 255
expect_text "one-file comparison to the terminal" "$scratch/out" "Comparing only one file.
$notours"
SANDBOX_BIND="$scratch/a.txt:/var/vexlan/old.txt" \
  inside "$survey -c /var/vexlan/old.txt; s=\$?; ls -A /tmp; ls /var/vexlan/survey; exit \$s"
expect_status "one-file comparison to a default name" 255
name=$(sed -n 2p "$scratch/out")
case "$name" in compare$stamp.txt) ;; *) fail "one-file comparison name: '$name'" ;; esac

# Two runs in the same second: the second never overwrites the first.
inside "mkdir -p /var/vexlan/survey; now=\$(date +%s)
  for i in 0 1 2 3 4 5; do
    f=/var/vexlan/survey/survey\$(date -d @\$((now + i)) +%Y-%m-%d-%H-%M-%S).txt
    echo kept >\$f
  done
  $survey; s=\$?; cat /var/vexlan/survey/* | sort | uniq -c | tr -s ' '; exit \$s"
expect_status "taken default name" 255
expect_text "taken default name: stderr" "$scratch/err" "$exists"
expect_text "taken default name: files" "$scratch/out" " 6 kept
"

# I/O privilege refused by a machine image: the message with its number,
# status 0, the output empty.
mkdir "$scratch/refuse"
echo 1 >"$scratch/refuse/iopl-refuse"
SURVEY_MACHINE="$scratch/refuse" sandbox "$scratch/out" "$scratch/err" \
  sh -c "$survey -o /tmp/r.txt; s=\$?; wc -c </tmp/r.txt; exit \$s"
expect_status "image refuses iopl" 0
expect_text "image refuses iopl: stderr" "$scratch/err" "ERROR: Can not set I/O Permission Level, error: 1
"
expect_text "image refuses iopl: report" "$scratch/out" "0
"

# The real machine: where the kernel refuses iopl the capture stops with its
# error number; where it grants it, the capture goes on.
(unset SURVEY_MACHINE
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey -o /tmp/r.txt; s=\$?; wc -c </tmp/r.txt; exit \$s"
  echo "$rc" >"$scratch/rc")
rc=$(cat "$scratch/rc")
if grep -q '^ERROR: Can not set I/O Permission Level' "$scratch/err"; then
  grep -qx 'ERROR: Can not set I/O Permission Level, error: [1-9][0-9]*' "$scratch/err" ||
    fail "real iopl refusal: $(cat "$scratch/err")"
  [ "$(wc -l <"$scratch/err")" = 1 ] || fail "real iopl refusal: more on stderr: $(cat "$scratch/err")"
  expect_status "real iopl refusal" 0
  expect_text "real iopl refusal: report" "$scratch/out" "0
"
  echo "kernel refused iopl: $(cat "$scratch/err")"
else
  [ "$(cat "$scratch/out")" != 0 ] || fail "iopl granted but nothing was captured"
  echo "kernel granted iopl; the capture went on (status $rc)"
fi
echo PASS
