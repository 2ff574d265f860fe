<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Survey report</title>
<link rel="stylesheet" href="/Survey/survey.css">
<script src="/Survey/survey.js"></script>
</head>
<body>
<table class="contents" border="0">
<tr>
<!.SurveyTableOfContents>
</tr>
</table>
<!.FormSurveyInfo>
</body>
</html>
