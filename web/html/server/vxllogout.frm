<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><!=LogoutTitle>Logged out<!/LogoutTitle> - <!.StringSystemName></title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 28em; color: #222; }
h1 { font-size: 1.4em; }
</style>
</head>
<body>
<h1><!=LogoutTitle>Logged out<!/LogoutTitle></h1>
<p><!=LoggedInAs>Current account:<!/LoggedInAs> <b id="account"><!.StringUserAccountName></b></p>
<p><a href="/vxllogin.htm"><!=LoginAgain>Log in again<!/LoginAgain></a></p>
</body>
</html>
