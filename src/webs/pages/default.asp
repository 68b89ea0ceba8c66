<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="refresh" content="0; url=/index.htm">
<link rel="icon" href="data:,">
<title>Status</title>
</head>
<body><p><a href="/index.htm">Status</a></p></body>
</html>
