<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><!=LoginTitle>Login<!/LoginTitle> - <!.StringSystemName></title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 28em; color: #222; }
h1 { font-size: 1.4em; }
label { display: block; margin: 0.8em 0 0.2em; }
input { width: 100%; box-sizing: border-box; padding: 0.4em; }
button { margin-top: 1em; padding: 0.4em 1.2em; }
#status { margin-top: 1em; min-height: 1.2em; }
.error { color: #a00; }
</style>
<script src="/login_token.js"></script>
</head>
<body>
<h1><!=LoginTitle>Login<!/LoginTitle></h1>
<p><!=LoggedInAs>Current account:<!/LoggedInAs> <span id="account"><!.StringUserAccountName></span></p>
<form id="login" autocomplete="on">
<label for="user"><!=UserName>User name<!/UserName></label>
<input id="user" name="user" autocomplete="username" required>
<label for="password"><!=Password>Password<!/Password></label>
<input id="password" name="password" type="password" autocomplete="current-password" required>
<button type="submit" id="submit"><!=LoginButton>Log in<!/LoginButton></button>
</form>
<p id="status" role="status"></p>
<p><a href="/vxllogout.htm"><!=Logout>Log out<!/Logout></a></p>
<script>
(function () {
  "use strict";
  // The password never leaves the page: the cookie carries a proof built
  // over the session cookie the server gave this page.
  function sessionCookie() {
    var parts = document.cookie.split(";");
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i].replace(/^\s+/, "");
      if (part.indexOf("Vexlan-RUVD=") === 0) return part;
    }
    return "";
  }
  document.getElementById("login").addEventListener("submit", function (event) {
    event.preventDefault();
    var status = document.getElementById("status");
    var cookie = sessionCookie();
    if (cookie.length < 68 || !window.VexlanLoginToken) {
      status.className = "error";
      status.textContent = "No session: reload the page and try again.";
      return;
    }
    var user = document.getElementById("user").value;
    var password = document.getElementById("password").value;
    document.cookie = VexlanLoginToken.loginCookie(cookie, user, password) + "; path=/; SameSite=Lax";
    document.getElementById("password").value = "";
    // The server checks the proof together with the name it is told.
    fetch("/Proxy/LoginResponse", { headers: { "Vexlan-WBEM-UserName": user }, credentials: "same-origin" })
      .then(function (response) {
        if (response.status === 200) {
          window.location.href = "/vxlopts.htm";
        } else {
          status.className = "error";
          status.textContent = response.status === 406 ? "The password must be changed." : "Login failed.";
        }
      })
      .catch(function () {
        status.className = "error";
        status.textContent = "The server did not answer.";
      });
  });
})();
</script>
</body>
</html>
