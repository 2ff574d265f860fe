#!/bin/sh
# The include checker passes on the tree and fails on a tree with one
# upward include per kind of layer boundary.
set -eu
here=$(dirname "$0")
src=${SURVEY_SOURCE_DIR:?}
sh "$here/check_includes.sh" "$src"

work=$(mktemp -d "${TMPDIR:-/tmp}/layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
for case in "platform/a.cpp survey/x.h" "report/a.h survey/x.h" "server/base/a.cpp server/http/x.h" \
            "server/http/a.cpp server/pages/x.h" "server/net/a.cpp web/x.h" "survey/a.cpp server/base/x.h" \
            "web/a.cpp survey/x.h"; do
  set -- $case
  rm -rf "$work/t" && mkdir -p "$work/t/$(dirname "$1")"
  printf '#include <cstdio>\n  #  include "%s"  // upward\n' "$2" > "$work/t/$1"
  if sh "$here/check_includes.sh" "$work/t" 2>/dev/null; then
    echo "not caught: $1 including $2" >&2
    exit 1
  fi
done
# Downward and same-layer includes pass.
rm -rf "$work/t" && mkdir -p "$work/t/web" "$work/t/server/net" "$work/t/survey"
printf '#include "server/base/x.h"\n#include "report/x.h"\n' > "$work/t/web/a.cpp"
printf '#include "server/http/x.h"\n#include "server/net/y.h"\n#include "platform/le_bytes.h"\n' > "$work/t/server/net/a.cpp"
printf '#include "platform/x.h"\n#include "survey/y.h"\n' > "$work/t/survey/a.cpp"
sh "$here/check_includes.sh" "$work/t"
echo ok
