<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Vexlan Survey Utility</title>
<link rel="stylesheet" href="/Survey/survey.css">
</head>
<body>
<header class="banner">
  <a href="/Survey" target="_top"><img src="vsu.gif" alt="Vexlan Survey Utility" width="167" height="70"></a>
  <div>
    <h1>Vexlan Survey Utility</h1>
    <img src="line1.gif" alt="" width="500" height="8">
    <p>Vexlan Survey Utility captures the hardware and software configuration history. It generates reports, that identify configuration changes between captured sessions.</p>
  </div>
</header>
<nav class="menu">
  <a href="/Survey/Home.Htm" target="_top">Sessions</a>
  <a href="/Survey/Options.Htm" target="_top">Options, capture and schedule</a>
</nav>
</body>
</html>
