// The activity-log viewer. In the live view the table follows the log feed: each poll passes
// the count it last received and gets only the newer lines.
var logNext = 0;
var logRowsMax = 5000;
var logTimer = null;

function logCell(text, cls) {
    var cell = document.createElement("td");
    if (cls) cell.className = cls;
    cell.textContent = text;
    return cell;
}

function logAppend(entries) {
    var body = document.getElementById("log_tbody");
    if (!body || !entries.length) return;
    var atBottom = body.scrollTop + body.clientHeight >= body.scrollHeight - 4;
    var rows = document.createDocumentFragment();
    for (var i = 0; i < entries.length; i++) {
        var e = entries[i];
        var row = document.createElement("tr");
        row.appendChild(logCell(e.time, "log-time"));
        row.appendChild(logCell(e.mod, "log-mod"));
        var message = logCell(e.msg, "log-msg");
        if (e.msg.indexOf("SetError:") >= 0) message.style.color = "red";
        if (e.mod === "A.Loop") message.style.color = "brown";
        row.appendChild(message);
        rows.appendChild(row);
    }
    body.appendChild(rows);
    while (body.rows.length > logRowsMax) body.deleteRow(0);
    if (atBottom) body.scrollTop = body.scrollHeight;
}

function logPoll() {
    $.ajax({url: "json/logs/debug?index=" + logNext, dataType: "json", cache: false, timeout: 10000})
        .done(function (data) {
            var count = parseInt(data.count, 10);
            if (!isNaN(count)) {
                // A smaller count means the program restarted: start again from its first line.
                if (count < logNext) {
                    logNext = 0;
                    $("#log_tbody").empty();
                } else {
                    logAppend(data.log || []);
                    logNext = count;
                }
            }
        })
        .always(function () { logTimer = setTimeout(logPoll, 1000); });
}

function logFitTable() {
    var body = document.getElementById("log_tbody");
    if (!body) return;
    var top = body.getBoundingClientRect().top;
    body.style.height = Math.max(250, window.innerHeight - top - 16) + "px";
}

function initPage(mode) {
    logFitTable();
    $(window).on("resize", logFitTable);
    var marked = location.hash ? document.getElementById(location.hash.substring(1)) : null;
    if (marked) marked.scrollIntoView({block: "center"});
    if (mode === "live") logPoll();
}
