# Changing passwords on the web daemon in the sandbox, as the page script
# does it: a mode-4 cookie whose change values are computed here with
# Python's own MD5. An account changes its own password and an
# administrator changes another's: the old password no longer logs in, the
# new one does, and the access list on disk holds the new hash with mode
# 0600. A non-administrator changing another account, an anonymous session,
# a change proved with a wrong password and a change sent from another site
# leave the access list as it was.
. "$SURVEY_SOURCE_DIR/tests/e2e/lib.sh"

# The change request: the session cookie of JAR with mode 0004, the new
# account hash combined with the changer's hash digit by digit, and the
# check value over the changer's hash and that combination (hash character
# i weighs 2i+3, combined character i weighs 3i+7).
cat >"$scratch/change.py" <<'PY'
import hashlib, http.client, sys

def md5(text):
    return hashlib.md5(text.encode()).hexdigest().upper()

def xor_hex(text, key):
    return "".join("%X" % (int(a, 16) ^ int(b, 16)) for a, b in zip(text, key))

def checksum(hash_, value):
    total = sum(ord(hash_[i]) * (2 * i + 3) + ord(value[i]) * (3 * i + 7) for i in range(32))
    return "%08X" % (total & 0xFFFFFFFF)

jar, base, changer, changer_password, account, new_password = sys.argv[1:7]
extra = sys.argv[7:]
cookie = open(jar).read().strip()
changer_hash = md5(changer + ":" + changer_password)
combined = xor_hex(md5(account + ":" + new_password), changer_hash)
sent = cookie[:32] + "0004" + cookie[36:68] + combined + checksum(changer_hash, combined)
headers = {"Cookie": sent, "Vexlan-WBEM-UserName": changer, "Vexlan-WBEM-AccountName": account}
for header in extra:
    name, _, value = header.partition(":")
    headers[name.strip()] = value.strip()
host, port = base.split("//")[1].split(":")
conn = http.client.HTTPConnection(host, int(port), timeout=30)
conn.request("GET", "/Proxy/LoginResponse", headers=headers)
answer = conn.getresponse()
answer.read()
for name, value in answer.getheaders():
    if name.lower() == "set-cookie" and value.startswith("Vexlan-RUVD="):
        open(jar, "w").write(value.split(";", 1)[0] + "\n")
print(answer.status)
PY

# acl.py NAME:PASSWORD...: for each account, whether the access list file
# holds the hash of that password (and a valid check value) for it.
cat >"$scratch/acl.py" <<'PY'
import hashlib, sys

def md5(text):
    return hashlib.md5(text.encode()).hexdigest().upper()

def field(record, at, width):
    return record[at:at + width].split(b"\0", 1)[0].decode()

data = open("/var/spool/vexlan/wbem/VXLRUVD.ACL", "rb").read()
assert data[:25] == b"Vexlan-WBEM-AclFile, 1.1\0", "signature"
records = {}
for at in range(25, len(data) - 265, 266):
    record = data[at:at + 266]
    if int.from_bytes(record[:4], "little") != 266:
        break
    name, group, spare, hash_ = field(record, 8, 64), field(record, 72, 64), field(record, 136, 64), field(record, 200, 33)
    check = field(record, 233, 33)
    records[name] = (hash_, check == md5(":".join((name, group, spare, hash_))))
for pair in sys.argv[1:]:
    name, password = pair.split(":", 1)
    hash_, valid = records.get(name, ("", False))
    state = "holds" if hash_ == md5(name + ":" + password) else "lacks"
    print("%s %s %s%s" % (name, state, password, "" if valid else " (bad check value)"))
PY

cat >"$scratch/change.sh" <<'SCRIPT'
set -u
step() { echo "== $1"; }
url=http://127.0.0.1:2301
c() { /usr/bin/python3 /tmp/ruvd_client.py "$@"; }
change() { /usr/bin/python3 /tmp/change.py "$@"; }
acl() { /usr/bin/python3 /tmp/acl.py "$@"; }
acl_file=/var/spool/vexlan/wbem/VXLRUVD.ACL
printf '[DefaultUserGroups]\nAccount=administrator:S3cret-pass;administrator\nAccount=ops:0ther-pass;operator\nAccount=reader:R3ad-pass;user\n' \
  >/opt/vexlan/survey/html/vxlruvd.ini
chmod 600 /opt/vexlan/survey/html/vxlruvd.ini
mkdir -p /tmp/jars && cd /tmp/jars
cd / && /opt/vexlan/survey/survey -w >/dev/null
cd /tmp/jars
i=0
while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
acl administrator:S3cret-pass ops:0ther-pass reader:R3ad-pass

step "the account changes its own password"
c ops login "$url" ops 0ther-pass
change ops "$url" ops 0ther-pass ops N3w-ops
c ops who "$url"
c old login "$url" ops 0ther-pass
c new login "$url" ops N3w-ops
c new who "$url"
acl ops:N3w-ops administrator:S3cret-pass reader:R3ad-pass
stat -c '%a' "$acl_file"

step "an administrator changes another account"
c admin login "$url" administrator S3cret-pass
change admin "$url" administrator S3cret-pass reader Fr3sh-read
c old login "$url" reader R3ad-pass
c new login "$url" reader Fr3sh-read
c new who "$url"
acl reader:Fr3sh-read administrator:S3cret-pass ops:N3w-ops
stat -c '%a' "$acl_file"

# Every refused change below must leave these bytes alone.
cp "$acl_file" /tmp/acl.before
unchanged() {
  if cmp -s "$acl_file" /tmp/acl.before; then echo "list unchanged"; else echo "list CHANGED"; fi
}

step "an operator changes another account"
c ops login "$url" ops N3w-ops
change ops "$url" ops N3w-ops reader Stol3n-1
change ops "$url" ops N3w-ops administrator Stol3n-2
unchanged
c ops who "$url"
c new login "$url" reader Fr3sh-read

step "an anonymous session"
c anon req GET "$url/vxllogin.htm"
change anon "$url" administrator S3cret-pass reader Stol3n-3
c anon who "$url"
unchanged

step "a change proved with a wrong password"
c admin login "$url" administrator S3cret-pass
change admin "$url" administrator s3cret-pass reader Stol3n-4
unchanged
c admin who "$url"

step "a change sent from another site"
c admin login "$url" administrator S3cret-pass
change admin "$url" administrator S3cret-pass reader Stol3n-5 'Origin: http://elsewhere.example'
unchanged
c admin login "$url" administrator S3cret-pass
change admin "$url" administrator S3cret-pass reader Stol3n-6 'Referer: http://127.0.0.1:49400/vxlopts.htm'
unchanged
acl reader:Fr3sh-read

step "the change survives a restart"
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
cd / && /opt/vexlan/survey/survey -w >/dev/null
cd /tmp/jars
i=0
while ! curl -s -o /dev/null "$url/" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
pid=$(cat /var/spool/vexlan/wbem/kellid.pid)
c new login "$url" reader Fr3sh-read
c new login "$url" ops N3w-ops
c old login "$url" ops 0ther-pass
acl administrator:S3cret-pass ops:N3w-ops reader:Fr3sh-read
kill -TERM "$pid"
SCRIPT

binds="$scratch/change.sh:/tmp/change.sh $scratch/change.py:/tmp/change.py $scratch/acl.py:/tmp/acl.py"
SANDBOX_BIND="$binds $SURVEY_SOURCE_DIR/tests/e2e/ruvd_client.py:/tmp/ruvd_client.py" \
  sandbox "$scratch/out" "$scratch/err" sh /tmp/change.sh
expect_status "password changes" 0
expect_text "password changes: stdout" "$scratch/out" "administrator holds S3cret-pass
ops holds 0ther-pass
reader holds R3ad-pass
== the account changes its own password
200
200
ops operator
400
200
ops operator
ops holds N3w-ops
administrator holds S3cret-pass
reader holds R3ad-pass
600
== an administrator changes another account
200
200
400
200
reader user
reader holds Fr3sh-read
administrator holds S3cret-pass
ops holds N3w-ops
600
== an operator changes another account
200
406
406
list unchanged
ops operator
200
== an anonymous session
200
400
anonymous anonymous
list unchanged
== a change proved with a wrong password
200
406
list unchanged
administrator administrator
== a change sent from another site
200
406
list unchanged
200
406
list unchanged
reader holds Fr3sh-read
== the change survives a restart
200
200
400
administrator holds S3cret-pass
ops holds N3w-ops
reader holds Fr3sh-read
"
echo PASS
