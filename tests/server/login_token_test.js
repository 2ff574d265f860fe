// The login page script against Node's crypto module: MD5 over the RFC
// inputs, block edges and non-ASCII text, and the login and password-change
// cookies it builds from a session cookie. Exits non-zero on any mismatch.
"use strict";
const assert = require("assert");
const crypto = require("crypto");
const path = require("path");
const token = require(path.join(__dirname, "../../server/access/login_token.js"));

const md5 = (text) => crypto.createHash("md5").update(text, "utf8").digest("hex").toUpperCase();
let checks = 0;
const same = (actual, expected, what) => {
  assert.strictEqual(actual, expected, what);
  checks++;
};

const inputs = ["", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "1234567890".repeat(8),
  "administrator:S3cret", "grüße: 日本 😀"];
for (let n = 50; n <= 130; n++) inputs.push("x".repeat(n));
for (const text of inputs) same(token.md5Hex(text), md5(text), "md5 of " + JSON.stringify(text));
same(token.md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E", "empty text");

const session = "Vexlan-RUVD=5EED1234002ADEADBEEF0001" + md5("some session");
same(token.passwordHash("operator", "op:pass"), md5("operator:op:pass"), "password hash");
const head = session.substring(0, 32) + "0002" + session.substring(36, 68);
same(token.loginCookie(session, "operator", "op:pass"), head + md5(head + "operator" + md5("operator:op:pass")), "login cookie");

same(token.xorAsciiHex("0F0F", "FFFF"), "F0F0", "xor");
same(token.xorAsciiHex("abcd", "0000"), "ABCD", "xor upper-cases");
same(token.xorAsciiHex("1x2", "111"), "0x3", "xor keeps other characters");

// The change cookie: T, the new hash hidden under the changer's hash, and
// the checksum with the weights the server uses.
const changer = md5("administrator:Adm1n");
const newHash = md5("operator:n3w");
let combined = "";
for (let i = 0; i < 32; i++) combined += (parseInt(newHash[i], 16) ^ parseInt(changer[i], 16)).toString(16).toUpperCase();
let sum = 0;
for (let i = 0; i < 32; i++) sum += changer.charCodeAt(i) * (2 * i + 3) + combined.charCodeAt(i) * (3 * i + 7);
const change = token.changeCookie(session, "administrator", "Adm1n", "operator", "n3w");
same(change, session.substring(0, 32) + "0004" + session.substring(36, 68) + combined +
  sum.toString(16).toUpperCase().padStart(8, "0"), "change cookie");
same(token.xorAsciiHex(change.substring(68, 100), changer), newHash, "the server recovers the new hash");

console.log("login_token: " + checks + " checks passed");
