<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Users</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css">
<script src="/pages.js"></script>
</head>
<body>
<div class="top"><img src="/img/logo.jpg" alt="" width="96" height="32"><span>Users</span><a class="out" href="/logout.htm" id="logout">Logout</a></div>
<ul class="nav">
<li><a href="/index.htm">Status</a></li>
<li><a href="/account.htm">Accounts</a></li>
<li><a href="/network.htm">Network</a></li>
<li><a href="/phone.htm">Phone</a></li>
<li><a href="/programmable.htm">Keys</a></li>
<li><a href="/management.htm">Management</a></li>
<li><a href="/security.htm">Security</a></li>
<li><a href="/tls_certs.htm">Certificates</a></li>
<li><a href="/message.htm">Message</a></li>
<li><a href="/users.asp" class="on">Users</a></li>
</ul>
<div class="main">
<h2>Add a user</h2>
<form method="post" action="/goform/AddUser">
<table class="f">
<tr><td>Name</td><td><input type="text" name="user"></td></tr>
<tr><td>Password</td><td><input type="password" name="password"></td></tr>
<tr><td>Confirm</td><td><input type="password" name="passconf"></td></tr>
<tr><td>Group</td><td><% MakeGroupList(); %></td></tr>
<tr><td>Enabled</td><td><input type="checkbox" name="enabled" checked></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Delete a user</h2>
<form method="post" action="/goform/DeleteUser">
<table class="f">
<tr><td>User</td><td><% MakeUserList(); %></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Show a user</h2>
<form method="post" action="/goform/DisplayUser">
<table class="f">
<tr><td>User</td><td><% MakeUserList(); %></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Add a group</h2>
<form method="post" action="/goform/AddGroup">
<table class="f">
<tr><td>Name</td><td><input type="text" name="group"></td></tr>
<tr><td>Method</td><td><% MakeAccessMethodList(); %></td></tr>
<tr><td>Privileges</td><td><% MakePrivilegeList(); %></td></tr>
<tr><td>Enabled</td><td><input type="checkbox" name="enabled" checked></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Delete a group</h2>
<form method="post" action="/goform/DeleteGroup">
<table class="f">
<tr><td>Group</td><td><% MakeGroupList(); %></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Add an access limit</h2>
<form method="post" action="/goform/AddAccessLimit">
<table class="f">
<tr><td>URL</td><td><input type="text" name="url"></td></tr>
<tr><td>Group</td><td><% MakeGroupList(); %></td></tr>
<tr><td>Method</td><td><% MakeAccessMethodList(); %></td></tr>
<tr><td>Secure</td><td><select name="secure"><option value="0">No</option><option value="1">Yes</option></select></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Delete an access limit</h2>
<form method="post" action="/goform/DeleteAccessLimit">
<table class="f">
<tr><td>URL</td><td><% MakeAccessLimitList(); %></td></tr>
</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Save the user store</h2>
<form method="post" action="/goform/SaveUserManagement">
<table class="f">

</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
<h2>Load the user store</h2>
<form method="post" action="/goform/LoadUserManagement">
<table class="f">

</table>
<p><input type="submit" name="ok" value="ok"> <input type="submit" name="ok" value="Cancel"></p>
</form>
</div>
<div class="foot">Web management</div>
</body>
</html>
