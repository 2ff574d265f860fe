<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><!=OptionsTitle>Server options<!/OptionsTitle> - <!.StringSystemName></title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 36em; color: #222; }
h1 { font-size: 1.4em; }
fieldset { margin: 1em 0; }
button { margin-top: 0.6em; padding: 0.3em 1em; }
</style>
</head>
<body>
<h1><!=OptionsTitle>Server options<!/OptionsTitle></h1>
<p><!=LoggedInAs>Current account:<!/LoggedInAs> <b id="account"><!.StringUserAccountName></b>
(<span id="group"><!.StringUserAccountGroup></span>)</p>
<form method="POST" action="/vxlopts.htm">
<input type="hidden" name="FormToken" value="<!.FormToken>">
<fieldset>
<legend><!=LoginRequiredLegend>Login<!/LoginRequiredLegend></legend>
<label><input type="radio" name="LoginRequired" value="yes"> <!=LoginRequiredYes>Every page needs a login<!/LoginRequiredYes></label><br>
<label><input type="radio" name="LoginRequired" value="no"> <!=LoginRequiredNo>Anonymous users may read pages<!/LoginRequiredNo></label><br>
<button type="submit"><!=Apply>Apply<!/Apply></button>
</fieldset>
</form>
<p><a href="/vxldev.htm"><!=DevicePage>Device<!/DevicePage></a> |
<a href="/vxllogin.htm"><!=Login>Log in<!/Login></a> |
<a href="/vxllogout.htm"><!=Logout>Log out<!/Logout></a></p>
</body>
</html>
