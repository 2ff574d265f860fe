#!/bin/sh
# Fails when a source file includes a header of a layer above its own.
# usage: check_includes.sh SOURCE_ROOT
# Layers, lowest first; a file may include its own layer and those below:
#   platform, report            nothing of survey/, server/ or web/
#   survey                      platform/, report/ (not server/ or web/)
#   server/base < server/http < server/access < server/pages < server/net
#   web                         server/ and report/ (not survey/ or platform/)
# The little-endian helpers (platform/le_bytes.h, header only) serve every
# layer's external records, so any file may include them.
set -eu
root=${1:?usage: check_includes.sh SOURCE_ROOT}
cd "$root"

# The layers a folder may not include, as include-path prefixes.
forbidden() {
  case $1 in
    platform*|report*) echo "survey/ server/ web/" ;;
    survey*) echo "server/ web/" ;;
    server/base*) echo "server/http/ server/access/ server/pages/ server/net/ web/ survey/ platform/" ;;
    server/http*) echo "server/access/ server/pages/ server/net/ web/ survey/ platform/" ;;
    server/access*) echo "server/pages/ server/net/ web/ survey/ platform/" ;;
    server/pages*) echo "server/net/ web/ survey/ platform/" ;;
    server/net*) echo "web/ survey/ platform/" ;;
    web*) echo "survey/ platform/" ;;
  esac
}

bad=0
for dir in platform report survey server/base server/http server/access server/pages server/net web; do
  [ -d "$dir" ] || continue
  rules=$(forbidden "$dir")
  for file in $(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' \) | sort); do
    # #include "x/y.h" lines only; system headers are not layers.
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
      [ "$inc" = platform/le_bytes.h ] && continue
      for prefix in $rules; do
        case $inc in
          "$prefix"*)
            echo "$file includes $inc, a layer above $dir" >&2
            bad=1 ;;
        esac
      done
    done
  done
done
exit $bad
