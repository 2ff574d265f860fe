# Record and replay: a capture of each sample image with SURVEY_RECORD set
# writes a machine source; built into an image, it gives the same hardware
# and storage parts again, management log and controllers included. A
# recording on this build machine keeps what was read before the collector
# refused to capture, and says so.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
tools="$SURVEY_BINARY_DIR/tools-bin"

# hardware FILE: the report less its dated banner line (5) and less the
# software part (the empty line, rule and centred title that open it, and
# everything after), which comes from the running system.
hardware() {
  awk -v rule="$(printf '%080d' 0 | tr 0 -)" '
    { line[NR] = $0 }
    END {
      last = NR
      for (i = 3; i <= NR; i++) {
        if (line[i] ~ /^ +Software Information$/ && line[i - 1] == rule && line[i - 2] == "") {
          last = i - 3
          break
        }
      }
      for (i = 1; i <= last; i++) if (i != 5) print line[i]
    }' "$1"
}

for image in "$SURVEY_MACHINES"/*/; do
  name=$(basename "$image")
  [ -d "$image/dev" ] || continue
  for level in 1 2 3 4 5; do
    rec="$scratch/rec-$name-$level"
    sandbox "$scratch/first" "$scratch/err" env SURVEY_MACHINE="$image" SURVEY_RECORD="$rec" "$survey" -t -v "$level"
    first_rc=$rc
    [ -d "$rec" ] || fail "$name level $level: no recording made"
    [ "$(stat -c %a "$rec")" = 700 ] || fail "$name: recording directory mode $(stat -c %a "$rec")"
    if find "$rec" -type f ! -perm 0600 | grep -q .; then fail "$name: a recorded file is not mode 0600"; fi
    sh "$SURVEY_SOURCE_DIR/tools/build_machine.sh" "$rec" "$scratch/img" "$tools" >/dev/null ||
      fail "$name level $level: the recording does not build"
    sandbox "$scratch/second" "$scratch/err" env SURVEY_MACHINE="$scratch/img" "$survey" -t -v "$level"
    [ "$rc" = "$first_rc" ] || fail "$name level $level: replay exit status $rc, recorded run $first_rc"
    hardware "$scratch/first" >"$scratch/want"
    hardware "$scratch/second" >"$scratch/got"
    expect_file "$name level $level replayed" "$scratch/got" "$scratch/want"
  done
done

# A recording that cannot be written is told on stderr; the report is whole.
image="$SURVEY_MACHINES/sample-server"
: >"$scratch/not-a-dir"
sandbox "$scratch/out" "$scratch/err" env SURVEY_MACHINE="$image" SURVEY_RECORD="$scratch/not-a-dir/rec" "$survey" -t -v 3
expect_status "unwritable recording" 0
grep -q 'the recording could not be written' "$scratch/err" || fail "no message for an unwritable recording"
sandbox "$scratch/plain" "$scratch/err" env SURVEY_MACHINE="$image" "$survey" -t -v 3
hardware "$scratch/out" >"$scratch/got"
hardware "$scratch/plain" >"$scratch/want"
expect_file "report beside an unwritable recording" "$scratch/got" "$scratch/want"

# This build machine has no maker's firmware: the collector refuses, and the
# recording says it holds only what was read before (the refusal is the
# I/O privilege or the ROM identification, whichever this machine gives).
sandbox "$scratch/out" "$scratch/err" env -u SURVEY_MACHINE SURVEY_RECORD="$scratch/real" "$survey" -t -v 3
grep -q 'holds what was read before it stopped' "$scratch/err" || fail "the refusal's recording is not told"
[ -d "$scratch/real" ] || fail "no recording on the build machine"
echo ok
