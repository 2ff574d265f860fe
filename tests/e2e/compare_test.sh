# Two-file comparison: `survey -c A B -t` prints the banner and then exactly
# the comparison of the pair; -o writes the same into a file; an input that
# cannot be opened, and one that is a directory.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
r40=$(printf '%40s' '' | tr ' ' -)
r80=$(printf '%80s' '' | tr ' ' -)
h1() { printf '\n%s\n%*s%s\n%s\n' "$r80" $(((80 - ${#1}) / 2)) '' "$1" "$r80"; }
h2() { printf '\n%s\n%s\n%s\n' "$r40" "$1" "$r40"; }
h3() { printf '\n%s\n%s\n' "$1" "$(printf '%*s' ${#1} '' | tr ' ' -)"; }
lines() { m=$1; shift; for l in "$@"; do printf '%s%s\n' "$m" "$l"; done; }
# What the comparison writes for a heading: the heading block's lexeme
# between newlines.
shown2() { printf '\n%s\n%s\n%s\n' "$r40" "$1" "$r40"; }

# check NAME FIRST SECOND EXPECTED: files of the pair hold FIRST and SECOND.
check() {
  name=$1
  printf '%s' "$2" >"$scratch/a.txt"
  printf '%s' "$3" >"$scratch/b.txt"
  sandbox "$scratch/out" "$scratch/err" "$survey" -c "$scratch/a.txt" "$scratch/b.txt" -t
  expect_status "$name" 0
  [ "$(sed -n 1p "$scratch/out")" = "$r80" ] || fail "$name: banner line 1"
  [ "$(sed -n 2p "$scratch/out")" = "Survey For Unix/Linux Version: 1.0.4-2                       Verbosity Level: 3" ] ||
    fail "$name: banner line 2"
  [ -z "$(sed -n 4p "$scratch/out")" ] || fail "$name: banner line 4"
  case "$(sed -n 5p "$scratch/out")" in "Output to Terminal "*) ;; *) fail "$name: banner line 5" ;; esac
  [ "$(sed -n 6p "$scratch/out")" = "$r80" ] || fail "$name: banner line 6"
  tail -n +7 "$scratch/out" >"$scratch/got"
  printf 'Compare of %s and %s\n%s' "$scratch/a.txt" "$scratch/b.txt" "$4" >"$scratch/want"
  expect_file "$name" "$scratch/got" "$scratch/want"
  expect_text "$name: stderr" "$scratch/err" ""
}

mem="$(h2 Memory)
$(lines '' a b)
"
check "identical reports" "$mem$(h2 CPU)
x
" "$mem$(h2 CPU)
x
" ""
check "one extra line" "$mem" "$(h2 Memory)
$(lines '' a b c)
" "$(shown2 Memory)
$(lines '<' a b)
$(lines '>' a b c)
"
check "only in first, only in second" "$(h2 One)
1
$(h2 Gone)
g
$(h2 Two)
2
" "$(h2 One)
1
$(h2 New)
n
$(h2 Two)
2
" "$(shown2 Gone)
<g
$(shown2 New)
>n
"
check "empty heading in one report" "$(h2 X)
x
$(h3 Swap:)
" "$(h2 X)
x
" "
Swap:
-----
"
check "repeated heading" "$(h2 Dup)
same
$(h2 Dup)
other
" "$(h2 Dup)
same
$(h2 Dup)
never compared
" "$(shown2 Dup)
<other
>same
"
check "first report empty" "" "$(h2 A)
a
" "$(shown2 A)
>a
"
check "text before the first heading" "stray one
$mem" "stray two
$mem" ""
check "level-3 title that is no heading" "$(h2 Boot)
k
$(h3 'Boot Log/Kernel:')
x
" "$(h2 Boot)
k
$(h3 'Boot Log/Kernel:')
y
" "$(shown2 Boot)
<k
<Boot Log/Kernel:
<$(printf '%16s' '' | tr ' ' -)
<x
>k
>Boot Log/Kernel:
>$(printf '%16s' '' | tr ' ' -)
>y
"
check "level-1 heading" "$(h1 'Hardware Information')
x
" "$(h1 'Hardware Information')
y
" "
$r80
                              Hardware Information
$r80

<x
>y
"

check "heading repeated in the second report only" "$(h2 C1)
c
$(h2 C2)
d
" "$(h2 X)
1
$(h2 C1)
c
$(h2 X)
2
$(h2 C2)
d
" "$(shown2 X)
>1
$(shown2 X)
>2
"

# -o: the same bytes in the file, with its path in the banner.
printf '%s' "$mem" >"$scratch/a.txt"
printf '%sc\n' "$mem" >"$scratch/b.txt"
sandbox "$scratch/out" "$scratch/err" sh -c "$survey -c $scratch/a.txt $scratch/b.txt -o /tmp/c.txt; s=\$?; cat /tmp/c.txt; exit \$s"
expect_status "-o" 0
case "$(sed -n 5p "$scratch/out")" in "/tmp/c.txt "*) ;; *) fail "-o: banner line 5 names the file" ;; esac
tail -n +7 "$scratch/out" >"$scratch/got"
printf 'Compare of %s and %s\n%s\n<a\n<b\n>a\n>b\n>c\n' "$scratch/a.txt" "$scratch/b.txt" "$(shown2 Memory)" >"$scratch/want"
expect_file "-o" "$scratch/got" "$scratch/want"

# An input that cannot be opened: the message on stderr, only the banner out.
sandbox "$scratch/out" "$scratch/err" "$survey" -c "$scratch/missing.txt" "$scratch/a.txt" -t
expect_status "missing input" 0
expect_text "missing input: stderr" "$scratch/err" "
Could not open input file $scratch/missing.txt for compare: No such file or directory
"
[ "$(wc -l <"$scratch/out")" = 6 ] || fail "missing input: more than the banner on stdout"

# A directory opens but cannot be read: the process ends with status 2.
mkdir "$scratch/dir"
sandbox "$scratch/out" "$scratch/err" "$survey" -c "$scratch/dir" "$scratch/a.txt" -t
expect_status "directory input" 2
grep -q '^Compare of' "$scratch/out" && fail "directory input: comparison written"
exit 0
