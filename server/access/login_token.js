// Login page script: computes the tokens the server checks, so that no
// password ever travels. MD5 is implemented here (no library is fetched);
// the texts it builds follow the session cookie "Vexlan-RUVD=" field by
// field: name (12), server (8), user (4), sequence (8), mode (4), token.
(function (root) {
  "use strict";

  var SHIFT = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
  var SINE = [];
  for (var i = 0; i < 64; i++) SINE[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) >>> 0;

  // Text to bytes as UTF-8.
  function utf8Bytes(text) {
    var bytes = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
        c = 0x10000 + ((c - 0xd800) << 10) + (text.charCodeAt(++i) - 0xdc00);
      }
      if (c < 0x80) bytes.push(c);
      else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return bytes;
  }

  // The digest of TEXT as 32 upper-case hexadecimal digits.
  function md5Hex(text) {
    var bytes = utf8Bytes(text);
    var bitLength = bytes.length * 8;
    bytes.push(0x80);
    while (bytes.length % 64 !== 56) bytes.push(0);
    for (var b = 0; b < 8; b++) bytes.push(b < 4 ? (bitLength >>> (8 * b)) & 255 : Math.floor(bitLength / 4294967296) >>> (8 * (b - 4)) & 255);
    var state = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476];
    for (var block = 0; block < bytes.length; block += 64) {
      var m = [];
      for (var w = 0; w < 16; w++) {
        var at = block + w * 4;
        m[w] = (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
      }
      var a = state[0], bb = state[1], c = state[2], d = state[3];
      for (var i = 0; i < 64; i++) {
        var f, g;
        if (i < 16) { f = (bb & c) | (~bb & d); g = i; }
        else if (i < 32) { f = (bb & d) | (c & ~d); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = bb ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (bb | ~d); g = (7 * i) % 16; }
        var s = SHIFT[(i >> 4) * 4 + (i % 4)];
        var sum = (a + f + SINE[i] + m[g]) >>> 0;
        var next = d;
        d = c;
        c = bb;
        bb = (bb + ((sum << s) | (sum >>> (32 - s)))) >>> 0;
        a = next;
      }
      state[0] = (state[0] + a) >>> 0;
      state[1] = (state[1] + bb) >>> 0;
      state[2] = (state[2] + c) >>> 0;
      state[3] = (state[3] + d) >>> 0;
    }
    var hex = "";
    for (var k = 0; k < 4; k++)
      for (var j = 0; j < 4; j++) hex += ((state[k] >>> (8 * j)) & 255).toString(16).padStart(2, "0");
    return hex.toUpperCase();
  }

  // The account's password hash: MD5 of name, ":" and password.
  function passwordHash(name, password) {
    return md5Hex(name + ":" + password);
  }

  // The session cookie "Vexlan-RUVD=..." with MODE (4 digits) in place.
  function withMode(cookie, mode) {
    return cookie.substring(0, 32) + mode + cookie.substring(36, 68);
  }

  // The mode-2 login cookie: name through the session token, then the proof
  // over those 68 characters, the user name and that user's hash.
  function loginCookie(sessionCookie, user, password) {
    var head = withMode(sessionCookie, "0002");
    return head + md5Hex(head + user + passwordHash(user, password));
  }

  // Each hex digit of TEXT XOR the key's digit at the same position.
  function xorAsciiHex(text, key) {
    var out = "";
    for (var i = 0; i < text.length; i++) {
      var a = parseInt(text.charAt(i), 16), b = i < key.length ? parseInt(key.charAt(i), 16) : NaN;
      out += isNaN(a) || isNaN(b) ? text.charAt(i) : (a ^ b).toString(16).toUpperCase();
    }
    return out;
  }

  // The weighted sum the server checks: hash character i weighs 2i+3, value
  // character i weighs 3i+7; eight upper-case hex digits.
  function passwordChecksum(hash, value) {
    var sum = 0;
    for (var i = 0; i < 32; i++) sum = (sum + hash.charCodeAt(i) * (2 * i + 3) + value.charCodeAt(i) * (3 * i + 7)) >>> 0;
    return sum.toString(16).toUpperCase().padStart(8, "0");
  }

  // The mode-4 cookie by which CHANGER (the account itself or an
  // administrator, logged in on SESSIONCOOKIE) sets ACCOUNT's password.
  function changeCookie(sessionCookie, changer, changerPassword, account, newPassword) {
    var changerHash = passwordHash(changer, changerPassword);
    var combined = xorAsciiHex(passwordHash(account, newPassword), changerHash);
    return withMode(sessionCookie, "0004") + combined + passwordChecksum(changerHash, combined);
  }

  var api = {
    md5Hex: md5Hex,
    passwordHash: passwordHash,
    loginCookie: loginCookie,
    xorAsciiHex: xorAsciiHex,
    passwordChecksum: passwordChecksum,
    changeCookie: changeCookie,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.VexlanLoginToken = api;
})(this);
