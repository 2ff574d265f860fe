#!/bin/sh
# Test sandbox: runs one command as root in private mount, PID and network
# namespaces, with the product's directories replaced by private ones, so an
# end-to-end test can install, schedule, capture and start daemons without
# touching the machine it runs on. Every call is a fresh sandbox; calls run in parallel.
#
# usage: sh "$SURVEY_SANDBOX" COMMAND [ARG...]
#   The exit status is COMMAND's, or 125 when the sandbox cannot be set up
#   (the reason goes to standard error, starting with "sandbox:").
#
# What COMMAND sees:
#   /opt/vexlan, /var/vexlan, /var/spool/vexlan, /tmp
#                 empty tmpfs (created inside the sandbox when missing on the
#                 machine, through a private overlay of the parent directory)
#   /opt/vexlan/survey
#                 the staged install $SURVEY_STAGE/opt/vexlan/survey, writable
#                 through a private overlay (the stage itself never changes)
#   /usr/bin/crontab
#                 a stand-in that keeps root's table in one file: "crontab -l"
#                 prints it (no table: "no crontab for root", status 1),
#                 "crontab FILE" and "crontab -" install one (refused when the
#                 last line lacks its newline), "crontab -r" removes it;
#                 "-u root" is accepted in front
#   /proc         the sandbox's own processes only (ps sees nothing else)
#   the network   a private namespace with only the loopback interface, up:
#                 ports 2301 and 49400+ belong to the test, and daemon tests
#                 run in parallel without meeting each other
#   everything else of the machine as it is.
#
# Environment read by the sandbox:
#   SURVEY_STAGE     required: the DESTDIR of a staged "cmake --install".
#   SURVEY_MACHINE   passed through; when it lies under one of the replaced
#                    directories (say a test image made under /tmp) it is
#                    bound at the same path inside.
#   SANDBOX_BIND     optional, "HOST:INSIDE ..." (space separated): each host
#                    file or directory is bound at INSIDE. A missing INSIDE is
#                    created in the sandbox only (over a private overlay of its
#                    nearest existing parent), so fake files such as
#                    /etc/SuSE-release can be shown without touching the real
#                    ones. Host paths under /tmp work: they are taken before
#                    /tmp is replaced.
#   SANDBOX_CRONTAB  optional host file that holds root's table between
#                    calls: read at the start (missing = no table), written
#                    back at the end (removed when the table was removed).
#   SANDBOX_WORKDIR  optional: where the scratch directory goes (default: the
#                    directory holding SURVEY_STAGE). Not under /tmp, /opt,
#                    /var or /usr, which the sandbox replaces or overlays.
# Environment set for COMMAND:
#   SANDBOX_CRONTAB_FILE  the file holding root's table (missing = no table).
set -eu

die() {
  echo "sandbox: $*" >&2
  exit 125
}

under() {  # under PATH ROOT...: PATH is ROOT or lies below one of them
  p=$1
  shift
  for r in "$@"; do
    case "$p/" in "$r"/*) return 0 ;; esac
  done
  return 1
}

if [ "${SANDBOX_PHASE:-}" != inner ]; then
  [ $# -gt 0 ] || die "usage: sandbox.sh COMMAND [ARG...]"
  [ "$(id -u)" = 0 ] || die "must run as root (it uses mount and PID namespaces)"
  command -v unshare >/dev/null 2>&1 || die "unshare(1) is missing"
  [ -n "${SURVEY_STAGE:-}" ] || die "SURVEY_STAGE is not set"
  [ -d "$SURVEY_STAGE/opt/vexlan/survey" ] || die "no staged install in $SURVEY_STAGE"
  stage=$(cd "$SURVEY_STAGE" && pwd -P)
  base=${SANDBOX_WORKDIR:-$(dirname "$stage")}
  base=$(cd "$base" && pwd -P) || die "no directory $base"
  if under "$base" /tmp /opt /var /usr; then
    die "scratch directory $base lies where the sandbox replaces files; set SANDBOX_WORKDIR"
  fi
  work=$(mktemp -d "$base/sandbox.XXXXXX") || die "cannot make a scratch directory in $base"
  trap 'rm -rf "$work"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  if [ -n "${SANDBOX_CRONTAB:-}" ] && [ -f "$SANDBOX_CRONTAB" ]; then
    cp "$SANDBOX_CRONTAB" "$work/crontab"
  fi
  rc=0
  SANDBOX_PHASE=inner SANDBOX_WORK=$work SANDBOX_STAGE_DIR=$stage \
    unshare --mount --pid --net --fork --propagation private --mount-proc \
    sh "$0" "$@" </dev/null || rc=$?
  if [ -n "${SANDBOX_CRONTAB:-}" ] && [ $rc -ne 125 ]; then
    if [ -f "$work/crontab" ]; then
      cp "$work/crontab" "$SANDBOX_CRONTAB"
    else
      rm -f "$SANDBOX_CRONTAB"
    fi
  fi
  exit $rc
fi

# ---- inside the namespaces: private mounts from here on ----
work=$SANDBOX_WORK
ip link set lo up || die "cannot bring up the loopback interface"
replaced="/tmp /opt/vexlan /var/vexlan /var/spool/vexlan"
owned="$work/ov /tmp /opt/vexlan /var/vexlan /var/spool/vexlan"
layers=0

mkdir -p "$work/ov"
mount -t tmpfs -o mode=755 sandbox "$work/ov" || die "cannot mount a tmpfs (no mount privilege?)"

# A private, writable view of DIR: changes land in the scratch tmpfs.
overlay() {
  layers=$((layers + 1))
  mkdir -p "$work/ov/layer$layers/u" "$work/ov/layer$layers/w"
  mount -t overlay overlay \
    -o "lowerdir=$1,upperdir=$work/ov/layer$layers/u,workdir=$work/ov/layer$layers/w" "$1" ||
    die "cannot overlay $1"
  owned="$owned $1"
}

# Makes PATH exist inside the sandbox as a file or dir, never on the machine.
ensure() {
  path=$1 kind=$2
  [ -e "$path" ] && return 0
  anc=$(dirname "$path")
  while [ ! -d "$anc" ]; do anc=$(dirname "$anc"); done
  if ! under "$anc" $owned; then
    [ "$anc" != / ] || die "will not overlay / to create $path"
    overlay "$anc"
  fi
  if [ "$kind" = dir ]; then
    mkdir -p "$path" || die "cannot create $path"
  else
    mkdir -p "$(dirname "$path")" && : >"$path" || die "cannot create $path"
  fi
}

# Take hold of the host sides of the binds before anything is covered.
binds=${SANDBOX_BIND:-}
if [ -n "${SURVEY_MACHINE:-}" ] && under "$SURVEY_MACHINE" $replaced; then
  binds="$binds $SURVEY_MACHINE:$SURVEY_MACHINE"
fi
n=0
mkdir -p "$work/ov/src"
for item in $binds; do
  n=$((n + 1))
  host=${item%%:*} inside=${item#*:}
  case "$item" in *:*) ;; *) die "SANDBOX_BIND item '$item' is not HOST:INSIDE" ;; esac
  case "$inside" in /*) ;; *) die "SANDBOX_BIND target '$inside' is not absolute" ;; esac
  if [ -d "$host" ]; then
    mkdir "$work/ov/src/$n"
  elif [ -e "$host" ]; then
    : >"$work/ov/src/$n"
  else
    die "SANDBOX_BIND source '$host' does not exist"
  fi
  mount --bind "$host" "$work/ov/src/$n" || die "cannot take hold of $host"
done

# The product's directories, then the staged install over the program dir.
for d in /opt/vexlan /var/vexlan /var/spool/vexlan; do
  ensure "$d" dir
  mount -t tmpfs -o mode=755 sandbox "$d" || die "cannot mount a tmpfs on $d"
done
mkdir -p /opt/vexlan/survey "$work/ov/stage/u" "$work/ov/stage/w"
mount -t overlay overlay \
  -o "lowerdir=$SANDBOX_STAGE_DIR/opt/vexlan/survey,upperdir=$work/ov/stage/u,workdir=$work/ov/stage/w" \
  /opt/vexlan/survey || die "cannot overlay the staged install"
mount -t tmpfs -o mode=1777 sandbox /tmp || die "cannot mount a tmpfs on /tmp"

# Root's crontab, one file in the scratch directory.
table=$work/crontab
mkdir -p "$work/bin"
cat >"$work/bin/crontab" <<EOF
#!/bin/sh
# Sandbox stand-in for crontab(1): root's table is the file $table.
table='$table'
user=root
if [ "\${1:-}" = -u ]; then user=\${2:-}; shift 2; fi
install_from() {
  if [ -s "\$1" ] && [ "\$(tail -c 1 "\$1" | wc -l)" -eq 0 ]; then
    echo "new crontab file is missing newline before EOF, can't install." >&2
    return 1
  fi
  cat "\$1" >"\$table.new" && mv "\$table.new" "\$table"
}
case "\${1:-}" in
  -l) [ -f "\$table" ] || { echo "no crontab for \$user" >&2; exit 1; }
      exec cat "\$table" ;;
  -r) [ -f "\$table" ] || { echo "no crontab for \$user" >&2; exit 1; }
      exec rm -f "\$table" ;;
  -) cat >"\$table.in" && install_from "\$table.in"; rc=\$?; rm -f "\$table.in"; exit \$rc ;;
  "") echo "crontab: usage error: file name must be specified for replace" >&2; exit 1 ;;
  -*) echo "crontab: invalid option -- '\${1#-}'" >&2; exit 1 ;;
  *) [ -r "\$1" ] || { echo "\$1: No such file or directory" >&2; exit 1; }
     install_from "\$1" ;;
esac
EOF
chmod 755 "$work/bin/crontab"
ensure /usr/bin/crontab file
mount --bind "$work/bin/crontab" /usr/bin/crontab || die "cannot bind the crontab stand-in"

# The caller's binds, now that every replaced directory is in place.
n=0
for item in $binds; do
  n=$((n + 1))
  inside=${item#*:}
  if [ -d "$work/ov/src/$n" ]; then ensure "$inside" dir; else ensure "$inside" file; fi
  mount --bind "$work/ov/src/$n" "$inside" || die "cannot bind $inside"
done

export SANDBOX_CRONTAB_FILE="$table"
unset SANDBOX_PHASE SANDBOX_WORK SANDBOX_STAGE_DIR
set +e
"$@"
exit $?
