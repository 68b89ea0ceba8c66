// The pages' own script: choices printed as numbers, the password change,
// the contacts preview, confirmations and the wait before a reload.
(function () {
  "use strict";

  // Programmable keys, codecs and accounts print their number; pick the option.
  function selectPrinted() {
    var lists = document.querySelectorAll("select[data-v]");
    for (var i = 0; i < lists.length; i++) {
      var v = lists[i].getAttribute("data-v");
      for (var j = 0; j < lists[i].options.length; j++) {
        if (lists[i].options[j].value === v) {
          lists[i].selectedIndex = j;
          break;
        }
      }
    }
  }

  // The command travels in the URL path: only characters that pass it unchanged.
  var plain = /^[A-Za-z0-9._~-]+$/;

  function changePassword() {
    var out = document.getElementById("pw_result");
    var user = document.getElementById("pw_user").value;
    var oldPw = document.getElementById("old_pw").value;
    var newPw = document.getElementById("new_pw").value;
    if (!plain.test(oldPw) || !plain.test(newPw)) {
      out.textContent = "Use letters, digits and . _ ~ - only.";
      return;
    }
    out.textContent = "...";
    var req = new XMLHttpRequest();
    req.open("GET", "/zv_web/cgi_command=setSecurityPassword(" + user + "," + oldPw + "," + newPw + ")");
    req.onload = function () {
      out.textContent = req.status === 200 ? req.responseText.trim() : "Operate error!";
    };
    req.onerror = function () {
      out.textContent = "No answer.";
    };
    req.send();
  }

  // The preview text holds U+00FE between fields and U+00FE U+00FF at line ends.
  function previewCsv(src) {
    var table = document.getElementById("csv_table");
    var text = src.textContent;
    if (text === "") {
      table.insertRow().insertCell().textContent = "No contacts file was uploaded.";
      return;
    }
    var rows = text.split("\u00fe\u00ff");
    for (var i = 0; i < rows.length; i++) {
      if (rows[i] === "" && i === rows.length - 1)
        break;
      var row = table.insertRow();
      var cells = rows[i].split("\u00fe");
      for (var j = 0; j < cells.length; j++)
        row.insertCell().textContent = cells[j];
    }
  }

  function ready() {
    selectPrinted();
    var links = document.querySelectorAll("a[data-ask]");
    for (var i = 0; i < links.length; i++) {
      links[i].onclick = function () {
        return window.confirm(this.getAttribute("data-ask"));
      };
    }
    var wait = document.body.getAttribute("data-reload");
    if (wait)
      window.setTimeout(function () {
        window.location.href = "/index.htm";
      }, Number(wait) * 1000);
    var pw = document.getElementById("pw_change");
    if (pw)
      pw.onclick = changePassword;
    var csv = document.getElementById("csv_text");
    if (csv)
      previewCsv(csv);
  }

  document.addEventListener("DOMContentLoaded", ready);
})();
