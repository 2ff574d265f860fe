// Page scripts the survey's generated HTML calls: opening and closing the
// report blocks and choosing the primary and compare sessions.
function td(n) {
  var block = document.getElementById("d" + n);
  if (!block) return;
  var open = block.style.display === "none";
  block.style.display = open ? "" : "none";
  var mark = document.getElementById("i" + n);
  if (mark) mark.style.opacity = open ? "1" : "0.4";
}

function SetPrimSession(value, label) {
  var span = document.getElementById("PrimSession");
  if (span) span.textContent = "\u00a0 " + (label || value);
}

function SetCompSession(value, label) {
  var span = document.getElementById("CompSession");
  if (span) span.textContent = "\u00a0 " + (value ? label || value : "None");
}

// A form that starts a capture or a comparison is sent once: its buttons
// are disabled and the busy note shows until the next page arrives.
function SurveyBusy(form) {
  if (form.classList.contains("working")) return false;
  form.classList.add("working");
  var buttons = form.querySelectorAll("button");
  setTimeout(function () {
    for (var i = 0; i < buttons.length; i++) buttons[i].disabled = true;
  }, 0);
  return true;
}
