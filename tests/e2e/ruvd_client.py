#!/usr/bin/python3
"""A browser stand-in for the end-to-end tests: keeps the daemon's session
cookie in a jar file between calls and logs in the way the login page does,
computing the login proof itself with Python's own MD5.

usage:
  ruvd_client.py JAR req METHOD URL [-H 'Name: value']... [-d BODY] [-o FILE]
      one request with the jar's cookie; prints the status code and takes
      the cookie the answer sets into the jar
  ruvd_client.py JAR login BASE USER PASSWORD
      fetches BASE/vxllogin.htm for a session cookie, puts the login cookie
      in its place and asks BASE/Proxy/LoginResponse; prints that status
  ruvd_client.py JAR who BASE
      prints "account group" as BASE/vxlopts.htm shows them
  ruvd_client.py JAR forge [OTHERJAR]
      puts OTHERJAR's user number (default: its own plus one) into the jar's
      cookie, leaving its token as it was (a forged cookie)
  ruvd_client.py JAR upload URL FIELD FILE whole|cut|short [OUT]
      posts FILE as a multipart form field; "cut" leaves out the closing
      boundary, "short" announces the whole length and stops half-way;
      prints the status code (0 when no answer came), the answer into OUT
  ruvd_client.py JAR show
      prints the jar's cookie
  ruvd_client.py JAR user
      prints the user number of the jar's cookie
"""
import hashlib
import http.client
import re
import socket
import sys
import urllib.parse

NAME = "Vexlan-RUVD="


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest().upper()


def read_jar(jar):
    try:
        with open(jar) as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def write_jar(jar, cookie):
    with open(jar, "w") as f:
        f.write(cookie + "\n")


def request(jar, method, url, headers=(), body=None, cookie=None):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
    path = parts.path or "/"
    if parts.query:
        path += "?" + parts.query
    sent = {}
    if cookie is None:
        cookie = read_jar(jar)
    if cookie:
        sent["Cookie"] = cookie
    for header in headers:
        name, _, value = header.partition(":")
        sent[name.strip()] = value.strip()
    if body is not None:
        sent.setdefault("Content-Type", "application/x-www-form-urlencoded")
    conn.request(method, path, body=body, headers=sent)
    answer = conn.getresponse()
    data = answer.read()
    for name, value in answer.getheaders():
        if name.lower() == "set-cookie" and value.startswith(NAME):
            write_jar(jar, value.split(";", 1)[0])
    conn.close()
    return answer.status, data


def login(jar, base, user, password):
    request(jar, "GET", base + "/vxllogin.htm")
    session = read_jar(jar)
    if len(session) < 68:
        return 0
    # The mode-2 cookie: the session cookie's 68 characters with mode 0002,
    # then the proof over them, the name and the name's password hash.
    head = session[:32] + "0002" + session[36:68]
    proof = md5_hex(head + user + md5_hex(user + ":" + password))
    status, _ = request(jar, "GET", base + "/Proxy/LoginResponse",
                        headers=["Vexlan-WBEM-UserName: " + user], cookie=head + proof)
    return status


def upload(jar, url, field, path, damage="whole", out=None):
    with open(path, "rb") as f:
        content = f.read()
    boundary = "----e2e-boundary-7d3a91"
    head = ('--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
            'Content-Type: application/octet-stream\r\n\r\n' % (boundary, field, path.rsplit("/", 1)[-1])).encode()
    tail = ("\r\n--%s--\r\n" % boundary).encode()
    body = head + content + (b"" if damage == "cut" else tail)
    sent = body[: len(body) // 2] if damage == "short" else body
    parts = urllib.parse.urlsplit(url)
    lines = ["POST %s HTTP/1.1" % (parts.path + ("?" + parts.query if parts.query else "")),
             "Host: %s:%d" % (parts.hostname, parts.port or 80),
             "Content-Type: multipart/form-data; boundary=" + boundary,
             "Content-Length: %d" % len(body), "Connection: close"]
    if read_jar(jar):
        lines.append("Cookie: " + read_jar(jar))
    s = socket.create_connection((parts.hostname, parts.port or 80), timeout=30)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + sent)
    s.shutdown(socket.SHUT_WR)
    answer = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    if out:
        with open(out, "wb") as f:
            f.write(answer)
    match = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(match.group(1)) if match else 0


def who(jar, base):
    status, data = request(jar, "GET", base + "/vxlopts.htm")
    page = data.decode("utf-8", "replace")
    account = re.search(r'<b id="account">([^<]*)</b>', page)
    group = re.search(r'<span id="group">([^<]*)</span>', page)
    if status != 200 or not account or not group:
        return "status %d, no account shown" % status
    return account.group(1) + " " + group.group(1)


def forge(jar, other=None):
    cookie = read_jar(jar)
    if len(cookie) < 68:
        sys.exit("no cookie to forge")
    if other:
        user = read_jar(other)[20:24]
    else:
        user = "%04X" % ((int(cookie[20:24], 16) + 1) & 0xFFFF)
    write_jar(jar, cookie[:20] + user + cookie[24:])


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    jar, command, rest = argv[1], argv[2], argv[3:]
    if command == "req":
        method, url = rest[0], rest[1]
        headers, body, out = [], None, None
        i = 2
        while i < len(rest):
            flag, value = rest[i], rest[i + 1]
            if flag == "-H":
                headers.append(value)
            elif flag == "-d":
                body = value
            elif flag == "-o":
                out = value
            else:
                sys.exit("unknown option " + flag)
            i += 2
        status, data = request(jar, method, url, headers, body)
        if out:
            with open(out, "wb") as f:
                f.write(data)
        print(status)
    elif command == "login":
        print(login(jar, *rest))
    elif command == "upload":
        print(upload(jar, *rest))
    elif command == "who":
        print(who(jar, rest[0]))
    elif command == "forge":
        forge(jar, *rest)
    elif command == "show":
        print(read_jar(jar))
    elif command == "user":
        print(read_jar(jar)[20:24])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
