# The software part of a capture of the main sample machine, taken from the
# running system: its headings and level guards at levels 1, 3 and 5, a SuSE
# release file, and the module configuration from "/etc/conf.modules" alone.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

survey=/opt/vexlan/survey/survey
export SURVEY_MACHINE="$SURVEY_MACHINES/sample-server"
[ -f "$SURVEY_MACHINE/dev/mem" ] || fail "sample image missing: $SURVEY_MACHINE"

# software_headings REPORT: the level-2 and level-3 titles after the level-1
# heading "Software Information", one a line. A title is a line that stands
# after an empty line or a rule and is underlined by its own length in
# hyphens (level 3) or stands between two 40-hyphen rules (level 2).
software_headings() {
  awk '
    /^ *Software Information$/ { on = 1; next }
    on { line[n++] = $0 }
    END {
      rule = "----------------------------------------"
      for (i = 1; i + 1 < n; i++) {
        t = line[i]
        if (t == "" || t ~ /^-/) continue
        u = t
        gsub(/./, "-", u)
        if ((line[i + 1] == u && line[i - 1] == "") || (line[i + 1] == rule && line[i - 1] == rule)) print t
      }
    }' "$1"
}

capture() {  # capture LEVEL NAME: survey -t at LEVEL into $scratch/NAME
  sandbox "$scratch/$2" "$scratch/$2.err" "$survey" -t -v "$1"
  expect_status "capture at level $1 ($2)" 0
  grep -q '^ *Software Information$' "$scratch/$2" || fail "$2: no software part"
}

cat >"$scratch/level1" <<'LIST'
OS Information
OS Vendor:
OS Distribution:
OS Name:
OS Version:
System Uptime:
Modules
Loaded Modules:
FileSystem Information
Mounted Filesystems:
Network Information
Configured Interfaces:
Memory
Memory Info:
Swap:
LIST
cat >"$scratch/level3" <<'LIST'
OS Information
OS Vendor:
OS Distribution:
OS Name:
OS Version:
System Uptime:
Modules
Loaded Modules:
FileSystem Information
Mounted Filesystems:
Filesystem usage:
Filesytem static information:
Network Information
Configured Interfaces:
Routing Information:
Booting Log/Kernel Buffer
Kernel Boot Ring Buffer:
Kernel Ring Buffer:
Memory
Memory Info:
Swap:
Process Information
Currently Running Processes:
LIST
cat >"$scratch/level5" <<'LIST'
OS Information
OS Vendor:
OS Distribution:
OS Name:
OS Version:
System Uptime:
Modules
Loaded Modules:
Module Configuration:
FileSystem Information
Mounted Filesystems:
Filesystem usage:
Filesytem static information:
Network Information
Configured Interfaces:
Routing Information:
Installed Packages
RedHat Package Manager:
Booting Log/Kernel Buffer
Boot Log:
Kernel Boot Ring Buffer:
Kernel Ring Buffer:
Memory
Memory Info:
Swap:
Process Information
Currently Running Processes:
LIST

# Hide whatever release and module files this machine has, so the texts
# below are the ones the test shows.
empty="$scratch/empty"
: >"$empty"
hide=""
for f in /etc/mandrake-release /etc/redhat-release /etc/turbolinux-release /etc/SuSE-release /etc/.issue \
         /etc/modules.conf /etc/conf.modules; do
  [ -e "$f" ] && hide="$hide $empty:$f"
done

for level in 1 3 5; do
  SANDBOX_BIND="$hide" capture "$level" "plain$level"
  software_headings "$scratch/plain$level" >"$scratch/got$level"
  expect_file "software headings at level $level" "$scratch/got$level" "$scratch/level$level"
done

# The kernel's own name line and version come from the running system.
uname_line=$(/bin/uname -a)
grep -qxF "$uname_line" "$scratch/plain1" || fail "OS Name is not the running kernel's: $uname_line"
version_line=$(head -n 1 /proc/version)
grep -qxF "$version_line" "$scratch/plain1" || fail "OS Version is not /proc/version"

# A SuSE release file: vendor and distribution from it, and no kernel boot
# ring buffer block even at level 5.
printf 'SuSE Linux 8.0 (i386)\nVERSION = 8.0\n' >"$scratch/SuSE-release"
hide_suse=$(echo "$hide" | tr ' ' '\n' | grep -v ':/etc/SuSE-release$' | tr '\n' ' ')
SANDBOX_BIND="$hide_suse $scratch/SuSE-release:/etc/SuSE-release" capture 5 suse
software_headings "$scratch/suse" >"$scratch/got-suse"
grep -v -x 'Kernel Boot Ring Buffer:' "$scratch/level5" >"$scratch/level5-suse"
expect_file "software headings with a SuSE release file" "$scratch/got-suse" "$scratch/level5-suse"
# A hidden file is an empty one and still opens: where this machine has a
# release file that outranks SuSE's for a text, that text is not SuSE's.
if [ -e /etc/.issue ]; then
  echo "note: /etc/.issue exists, so the vendor is Caldera's; vendor check skipped" >&2
else
  grep -A3 -x 'OS Vendor:' "$scratch/suse" | grep -qx 'SuSE' || fail "vendor is not SuSE"
fi
if [ -e /etc/redhat-release ] || [ -e /etc/turbolinux-release ]; then
  echo "note: an earlier release file exists; distribution check skipped" >&2
else
  grep -A4 -x 'OS Distribution:' "$scratch/suse" | grep -qx 'VERSION = 8.0' ||
    fail "distribution text is not the release file"
fi

# Only "/etc/conf.modules": the module configuration comes from it (level 5).
printf 'alias eth0 tulip\noptions tulip debug=1\n' >"$scratch/conf.modules"
hide_conf=$(echo "$hide" | tr ' ' '\n' | grep -v ':/etc/conf.modules$' | tr '\n' ' ')
SANDBOX_BIND="$hide_conf $scratch/conf.modules:/etc/conf.modules" capture 5 confmodules
awk '/^Module Configuration:$/ { getline; getline; print; getline; print; exit }' "$scratch/confmodules" \
  >"$scratch/got-conf"
expect_text "module configuration from /etc/conf.modules" "$scratch/got-conf" "alias eth0 tulip
options tulip debug=1
"
# Without it the block is there, but empty (no text: nothing under the heading).
awk '/^Module Configuration:$/ { getline; getline; print; exit }' "$scratch/plain5" >"$scratch/got-noconf"
expect_text "no module configuration" "$scratch/got-noconf" "
"

# The frame around the software part: banner first, then the three level-1
# headings in order.
head -n 1 "$scratch/plain3" | grep -qx -- '-\{80\}' || fail "the report does not open with the banner"
grep -x ' *\(Hardware\|Storage\|Software\) Information' "$scratch/plain3" | sed 's/^ *//' >"$scratch/level1-headings"
expect_text "level-1 headings" "$scratch/level1-headings" "Hardware Information
Storage Information
Software Information
"
