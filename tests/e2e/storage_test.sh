# The storage part of level 1, 2, 4 and 5 captures of the storage samples
# against the storage part of their whole-report goldens; and the comparison
# of two captures of the main sample between which one drive failed in the
# image.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
golden="$SURVEY_SOURCE_DIR/tests/golden/reports"

# storage FILE: from the "Storage Information" heading (with the empty line
# before it) up to the "Software Information" heading.
storage() {
  awk -v r80="$(printf '%80s' '' | tr ' ' -)" '
    { line[NR] = $0 }
    END {
      keep = 0
      for (i = 1; i <= NR; i++) {
        if (line[i] == "" && line[i + 1] == r80) {
          title = line[i + 2]
          sub(/^ +/, "", title)
          keep = (title == "Storage Information")
        }
        if (keep) print line[i]
      }
    }' "$1"
}

# The goldens' "Product Name" lines come from the installed names file, made
# at build time from Debian bookworm's pci.ids (0.0~2023.04.11-1). A names
# file without those boards fails here with a hint rather than with a diff.
ids="$SURVEY_STAGE/opt/vexlan/survey/survey.ids"
grep -h '^Product Name:' "$golden"/sample-server-*.txt "$golden"/sample-storage2-*.txt | cut -f4 | grep -vx 'Unknown' | sort -u |
  while IFS= read -r board; do
    grep '^PCIBOARD ' "$ids" | cut -d' ' -f3- | grep -qxF -- "$board" ||
      fail "the names file $ids lacks \"$board\": the storage goldens were made with Debian bookworm's pci.ids (0.0~2023.04.11-1)"
  done

for name in sample-server sample-storage2; do
  export SURVEY_MACHINE="$SURVEY_MACHINES/$name"
  [ -d "$SURVEY_MACHINE" ] || fail "no $name image"
  for level in 1 2 4 5; do
    sandbox "$scratch/out" "$scratch/err" "$survey" -t -v "$level"
    expect_status "$name level $level" 0
    storage "$scratch/out" >"$scratch/got"
    storage "$golden/$name-$level.txt" >"$scratch/want"
    [ -s "$scratch/want" ] || fail "$name-$level.txt has no storage part"
    expect_file "$name level $level storage" "$scratch/got" "$scratch/want"
  done
done

# A copy of the main sample in which logical drive 0 reports the drive at
# bus 0 ID 1 failed (drive failure map bit 1).
cp -R "$SURVEY_MACHINES/sample-server" "$scratch/failed"
node="$scratch/failed/dev/cciss/c0d0"
awk '{ print } /^reply 0x12 unit 0/ { print "  1   u32  0x00000002" }' "$node" >"$scratch/c0d0"
mv "$scratch/c0d0" "$node"
grep -q '^  1   u32  0x00000002' "$node" || fail "could not edit the image"

cat >"$scratch/pair.sh" <<SH
set -e
SURVEY_MACHINE="$SURVEY_MACHINES/sample-server" $survey -o /var/vexlan/before.txt >/dev/null 2>&1
SURVEY_MACHINE="$scratch/failed" $survey -o /var/vexlan/after.txt >/dev/null 2>&1
$survey -c /var/vexlan/before.txt /var/vexlan/after.txt -t
SH
unset SURVEY_MACHINE
sandbox "$scratch/out" "$scratch/err" sh "$scratch/pair.sh"
expect_status "comparison" 0
# Of the storage sections only the failed drive's differs, and in it only
# the "Drive Failed" line.
for heading in "Storage View" "Controller Information" "Controller 0:" "Logical Disk" \
  "Storage Box" "SCSI Controller Information" "SCSI Device Information"; do
  if grep -qF -- "$heading" "$scratch/out"; then fail "comparison shows '$heading'"; fi
done
[ "$(grep -c '^Physical Disk (' "$scratch/out")" = 1 ] || fail "comparison: not exactly one drive"
grep -qxF "Physical Disk (Controller 0 Bus 0 SCSI ID 1):" "$scratch/out" || fail "comparison: not drive 1"
awk '
  /^Physical Disk \(/ { inside = 1; next }
  inside && /^$/ { inside = 0 }
  inside && /^</ { old[++n] = substr($0, 2) }
  inside && /^>/ { new[++m] = substr($0, 2) }
  END {
    if (n != m || n == 0) { print "line counts " n " and " m; exit 1 }
    for (i = 1; i <= n; i++) if (old[i] != new[i]) print old[i] " -> " new[i]
  }' "$scratch/out" >"$scratch/changed" || fail "comparison: $(cat "$scratch/changed")"
printf 'Drive Failed:\t\tNo -> Drive Failed:\t\tYes\n' >"$scratch/want"
expect_file "changed storage lines" "$scratch/changed" "$scratch/want"
echo PASS
