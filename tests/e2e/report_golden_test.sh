# Whole reports of every sample machine at every level, against the goldens
# in tests/golden/reports/<sample>-<level>.txt. The date (banner line 5) and
# the software part (from the "Software Information" heading on) come from
# the running system and are left out; everything else comes from the image.
# SURVEY_UPDATE_GOLDEN=1 rewrites the goldens from this run.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
golden=$SURVEY_SOURCE_DIR/tests/golden/reports
samples="sample-server sample-nosig sample-sitonly sample-blade sample-smbios20
  sample-smbios21 sample-storage2 sample-vm"
levels="1 2 3 4 5"

# Exit status of a capture: a machine without the maker's signature is
# refused, every other sample is captured.
want_status() {
  case $1 in
    sample-nosig) echo 255 ;;
    *) echo 0 ;;
  esac
}

for sample in $samples; do
  [ -d "$SURVEY_MACHINES/$sample" ] || fail "no $sample image in $SURVEY_MACHINES"
done

# All captures in one sandbox; the scratch directory lies in the build tree,
# which the sandbox leaves as it is. Each status goes into its own file;
# standard error holds only the running system's complaints about commands
# the software part runs.
sandbox "$scratch/out" "$scratch/err" sh -c '
  for sample in '"$(echo $samples)"'; do
    for level in '"$levels"'; do
      s=0
      SURVEY_MACHINE='"$SURVEY_MACHINES"'/$sample '"$survey"' -tv $level \
        >'"$scratch"'/$sample-$level.raw 2>/dev/null || s=$?
      echo $s >'"$scratch"'/$sample-$level.status
    done
  done'
expect_status "captures" 0

# hardware_and_storage RAW: the report less banner line 5 and less the
# software part (the empty line, rule and centred title that open it, and
# everything after).
hardware_and_storage() {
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

# software_sections RAW: the level-2 titles of the software part (a line
# between two 40-hyphen rules), one a line.
software_sections() {
  awk -v rule="$(printf '%040d' 0 | tr 0 -)" '
    /^ +Software Information$/ { on = 1; next }
    on { line[n++] = $0 }
    END { for (i = 1; i + 1 < n; i++) if (line[i - 1] == rule && line[i + 1] == rule) print line[i] }' "$1"
}

[ -n "${SURVEY_UPDATE_GOLDEN:-}" ] && mkdir -p "$golden"
for sample in $samples; do
  for level in $levels; do
    name=$sample-$level
    got=$(cat "$scratch/$name.status")
    [ "$got" = "$(want_status "$sample")" ] || fail "$name: exit status $got, want $(want_status "$sample")"
    hardware_and_storage "$scratch/$name.raw" >"$scratch/$name.txt"
    if [ "$(want_status "$sample")" = 0 ]; then
      # The software part is there, with its heading, even though it is not
      # compared.
      grep -qx ' \{30\}Software Information' "$scratch/$name.raw" || fail "$name: no software part"
      # Its sections depend on the level only, never on the image.
      software_sections "$scratch/$name.raw" >"$scratch/$name.software"
      [ -s "$scratch/$name.software" ] || fail "$name: no sections in the software part"
      if [ -f "$scratch/software-$level" ]; then
        expect_file "$name: software sections" "$scratch/$name.software" "$scratch/software-$level"
      else
        cp "$scratch/$name.software" "$scratch/software-$level"
      fi
      sed -n 5p "$scratch/$name.raw" | grep -q '^Output to Terminal  *[^ ]' ||
        fail "$name: banner line 5: $(sed -n 5p "$scratch/$name.raw")"
    fi
    if [ -n "${SURVEY_UPDATE_GOLDEN:-}" ]; then
      cp "$scratch/$name.txt" "$golden/$name.txt"
    else
      [ -f "$golden/$name.txt" ] || fail "$name: no golden $golden/$name.txt"
      if ! cmp -s "$scratch/$name.txt" "$golden/$name.txt"; then
        echo "--- want / +++ got ($name)" >&2
        diff -u "$golden/$name.txt" "$scratch/$name.txt" >&2 || true
        fail "$name: report differs (a section changed on purpose? read the new report, then rerun with SURVEY_UPDATE_GOLDEN=1)"
      fi
    fi
  done
done
echo PASS
