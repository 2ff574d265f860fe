<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><!=DeviceTitle>Device<!/DeviceTitle> - <!.StringSystemName></title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 36em; color: #222; }
h1 { font-size: 1.4em; }
input { padding: 0.3em; }
button { padding: 0.3em 1em; }
</style>
</head>
<body>
<h1><!=DeviceTitle>Device<!/DeviceTitle></h1>
<p><!=SystemName>System name:<!/SystemName> <b id="system"><!.StringSystemName></b></p>
<form method="POST" action="/vxldev.htm">
<input type="hidden" name="FormToken" value="<!.FormToken>">
<label for="device"><!=DeviceId>Device name<!/DeviceId></label>
<input id="device" name="DeviceId" maxlength="63">
<button type="submit"><!=Apply>Apply<!/Apply></button>
</form>
<p><a href="/vxlopts.htm"><!=OptionsPage>Options<!/OptionsPage></a> |
<a href="/vxllogout.htm"><!=Logout>Log out<!/Logout></a></p>
</body>
</html>
