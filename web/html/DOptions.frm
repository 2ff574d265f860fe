<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Survey options</title>
<link rel="stylesheet" href="/Survey/survey.css">
<script src="/Survey/survey.js"></script>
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
<section class="options">
<form id="sessions" method="post" action="/Survey/Options.Htm" onsubmit="return SurveyBusy(this)">
  <input type="hidden" name="FormToken" value="<!.FormToken>">
  <fieldset>
    <legend>Sessions</legend>
    <table>
      <!.FormDHTMLSessionTable>
    </table>
    <table>
      <tr><th>Primary</th><th>Compare</th><th>Session</th></tr>
      <!.FormDHTMLFileSessionTable>
    </table>
    <!.FormSessionPages>
    <label>Detail <select name="rf"><!.FormDetailFilter></select></label>
    <button type="submit" name="i1" value="1">View or compare</button>
    <span class="busy">Working&hellip;</span>
  </fieldset>
</form>
<form id="capture" method="post" action="/Survey/Options.Htm" onsubmit="return SurveyBusy(this)">
  <input type="hidden" name="FormToken" value="<!.FormToken>">
  <fieldset>
    <legend>New report</legend>
    <button type="submit" name="i0" value="1">Capture a new report</button>
    <span class="busy">Capturing the configuration&hellip;</span>
  </fieldset>
</form>
<form id="schedule" method="post" action="/Survey/Options.Htm">
  <input type="hidden" name="FormToken" value="<!.FormToken>">
  <fieldset>
    <legend>Sampling schedule</legend>
    <!.FormSampleSchedule>
    <button type="submit" name="ps" value="Configure">Set schedule</button>
    <button type="submit" name="ps" value="Disable">Stop scheduled captures</button>
  </fieldset>
</form>
</section>
</body>
</html>
