# The PCI section of the installed collector: the sample machines' sections
# at levels 2 and 5 equal the PCI sections of their whole-report goldens,
# which carry the names of the installed names file (pci.ids names for every
# known function).
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
golden="$SURVEY_SOURCE_DIR/tests/golden/reports"
[ -s "$SURVEY_STAGE/opt/vexlan/survey/survey.ids" ] || fail "the names file is not installed"

# pci_section FILE: from the empty line before the "PCI Information" heading
# up to the empty line that precedes the next heading.
pci_section() {
  awk -v r40="$(printf '%040d' 0 | tr 0 -)" -v r80="$(printf '%080d' 0 | tr 0 -)" '
    { line[NR] = $0 }
    END {
      for (i = 3; i <= NR; i++) if (line[i] == "PCI Information" && line[i-1] == r40 && line[i-2] == "") break
      if (i > NR) exit 1
      for (j = i + 2; j < NR; j++) if (line[j] == "" && (line[j+1] == r40 || line[j+1] == r80)) break
      if (j >= NR) j = NR + 1
      for (k = i - 2; k < j; k++) print line[k]
    }' "$1"
}

for case in "sample-server 2" "sample-server 5" "sample-vm 5"; do
  set -- $case
  export SURVEY_MACHINE="$SURVEY_MACHINES/$1"
  [ -d "$SURVEY_MACHINE" ] || fail "no $1 image"
  sandbox "$scratch/out" "$scratch/err" sh -c "$survey -t -v $2"
  expect_status "$1 at level $2" 0
  pci_section "$scratch/out" >"$scratch/pci" || fail "$1 at level $2: no PCI section"
  pci_section "$golden/$1-$2.txt" >"$scratch/want" || fail "$1 at level $2: no PCI section in the golden"
  expect_file "$1 at level $2" "$scratch/pci" "$scratch/want"
done
