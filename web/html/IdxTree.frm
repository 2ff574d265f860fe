<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Report index</title>
<link rel="stylesheet" href="/Survey/survey.css">
</head>
<body>
<div class="index">
<!.FormIdxTree>
</div>
</body>
</html>
