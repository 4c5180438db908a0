// The line's page: reads its own JSON API every few seconds and shows it.
// Every text from the ledger goes into the page as text, never as markup.
// Off loopback the server's session cookie carries the right to read: no
// URL of the page holds the token.
"use strict";

const kRefreshMs = 2000;
let searchQuery = "";
let chart = null;

function apiUrl(path, params) {
    const text = new URLSearchParams(params || {}).toString();
    return text ? path + "?" + text : path;
}

async function getJson(path, params) {
    const response = await fetch(apiUrl(path, params), { cache: "no-store", credentials: "same-origin" });
    const body = await response.json().catch(() => ({ error: "HTTP " + response.status }));
    if (!response.ok) throw new Error(body.error || "HTTP " + response.status);
    return body;
}

function setText(id, text) {
    document.getElementById(id).textContent = text;
}

function two(n) {
    return String(n).padStart(2, "0");
}

// A ledger time (UTC) in the browser's local time, to the second or minute.
function localTime(utcText, withSeconds = true) {
    const t = new Date(utcText);
    if (isNaN(t)) return utcText || "";
    const text = t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + " " +
        two(t.getHours()) + ":" + two(t.getMinutes());
    return withSeconds ? text + ":" + two(t.getSeconds()) : text;
}

// An element's text as local time, with the UTC time on hover.
function showTime(element, utcText, withSeconds = true) {
    element.textContent = localTime(utcText, withSeconds);
    element.title = utcText ? utcText.replace("T", " ").replace("Z", " UTC") : "";
    element.classList.add("time");
}

function timeCell(row, utcText) {
    const td = cell(row, "");
    showTime(td, utcText);
    return td;
}

function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text === undefined || text === null ? "" : String(text);
    if (className) td.className = className;
    row.appendChild(td);
    return td;
}

function fillTable(id, items, addCells) {
    const body = document.querySelector("#" + id + " tbody");
    const rows = items.map((item) => {
        const tr = document.createElement("tr");
        addCells(tr, item);
        return tr;
    });
    body.replaceChildren(...rows);
}

function deviceText(row) {
    let text = row.device_type + " " + row.address + ":" + row.port;
    if (row.device_name) text += " " + row.device_name;
    if (row.device_model) text += " " + row.device_model;
    if (row.device_mac) text += " (" + row.device_mac + ")";
    return text;
}

function addAttemptCells(tr, row) {
    tr.className = "outcome-" + row.outcome.replace(" ", "-");
    tr.dataset.id = row.id;
    cell(tr, row.id);
    timeCell(tr, row.time);
    cell(tr, row.station);
    cell(tr, row.item);
    cell(tr, row.outcome, "outcome");
    cell(tr, row.mac, "mac");
    cell(tr, row.sn, "sn");
    cell(tr, deviceText(row));
    let message = row.message;
    if (row.resolution) message += (message ? "; " : "") + "resolved " + row.resolution + " " + localTime(row.resolved_time);
    cell(tr, message, "message");
}

function showSummary(summary) {
    const line = summary.line;
    setText("line-macs-hour", line.macs_written_hour);
    setText("line-macs-today", line.macs_written_today);
    setText("line-sns-today", line.sns_written_today);
    setText("line-failed", line.failed_today);
    setText("line-in-doubt", line.in_doubt);
    if (summary.range) {
        setText("range-left", summary.range.left + " of " + summary.range.size);
        const runsOut = document.getElementById("runs-out");
        if (summary.range.runs_out) {
            runsOut.textContent = "runs out about " + localTime(summary.range.runs_out, false) + " at " +
                summary.range.macs_per_hour + " an hour";
            runsOut.title = summary.range.runs_out.replace("T", " ").replace("Z", " UTC");
        } else {
            runsOut.textContent = "no MAC written in the last hour";
            runsOut.title = "";
        }
    } else {
        setText("range-left", "–");
        setText("runs-out", "no range given (serve --range FROM-END)");
    }
    fillTable("stations", summary.stations, (tr, s) => {
        tr.dataset.station = s.station;
        cell(tr, s.station);
        cell(tr, s.macs_written_hour, "macs-hour");
        cell(tr, s.macs_written_today, "macs-today");
        cell(tr, s.sns_written_hour);
        cell(tr, s.sns_written_today);
        cell(tr, s.failed_today, "failed");
        cell(tr, s.in_doubt, "in-doubt");
    });
    fillTable("failures", summary.failures, (tr, f) => {
        tr.dataset.cause = f.cause;
        cell(tr, f.cause, "cause");
        cell(tr, f.devices, "count");
        const examples = cell(tr, "", "message examples");
        for (const e of f.examples) {
            const line = document.createElement("div");
            const time = document.createElement("span");
            showTime(time, e.time);
            line.append(time, " " + e.station + " " + e.device + ": " + e.message);
            examples.appendChild(line);
        }
    });
    document.getElementById("no-failures").hidden = summary.failures.length > 0;
    fillTable("in-doubt", summary.in_doubt, (tr, row) => {
        cell(tr, row.mac, "mac");
        cell(tr, deviceText(row));
        cell(tr, row.station);
        timeCell(tr, row.time);
        cell(tr, row.message, "message");
    });
    showRate(summary.rate);
}

const kColours = ["#2e6da4", "#e67e22", "#27ae60", "#8e44ad", "#c0392b", "#16a085", "#7f8c8d", "#d4ac0d"];

function showRate(rate) {
    if (typeof Chart === "undefined") {
        const note = document.getElementById("chart-missing");
        note.hidden = false;
        note.textContent = "The chart needs Chart.js on the server (Debian package libjs-chart.js).";
        return;
    }
    // Every ten minutes since rate.since, so that quiet times show as gaps.
    const labels = [];
    const start = Date.parse(rate.since);
    for (let t = start - (start % 600000); t <= Date.now(); t += 600000) {
        labels.push(new Date(t).toISOString().slice(0, 16));
    }
    const stations = [...new Set(rate.buckets.map((b) => b.station))].sort();
    const datasets = stations.map((station, i) => ({
        label: station,
        backgroundColor: kColours[i % kColours.length],
        data: labels.map((label) => {
            const bucket = rate.buckets.find((b) => b.station === station && b.start.slice(0, 16) === label);
            return bucket ? bucket.macs_written : 0;
        }),
    }));
    const shown = labels.map((label) => localTime(label + ":00Z", false).slice(11));
    if (!chart) {
        chart = new Chart(document.getElementById("rate-chart"), {
            type: "bar",
            data: { labels: shown, datasets: datasets },
            options: {
                animation: false,
                aspectRatio: 2.6,
                responsive: true,
                scales: { x: { stacked: true, title: { display: true, text: "local time" } },
                          y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } },
            },
        });
    } else {
        chart.data.labels = shown;
        chart.data.datasets = datasets;
        chart.update();
    }
}

function exportParams() {
    return searchQuery ? { q: searchQuery } : {};
}

function updateExportLinks() {
    document.getElementById("export-csv").href = apiUrl("/api/export.csv", exportParams());
    document.getElementById("export-xlsx").href = apiUrl("/api/export.xlsx", exportParams());
    setText("search-note", searchQuery
        ? "The exports hold the rows found for \u201c" + searchQuery + "\u201d."
        : "The exports hold every row, or the rows found by the search.");
}

async function runSearch() {
    searchQuery = document.getElementById("search").value.trim();
    updateExportLinks();
    const table = document.getElementById("search-rows");
    if (!searchQuery) {
        table.hidden = true;
        document.getElementById("search-none").hidden = true;
        return;
    }
    try {
        const rows = await getJson("/api/rows", { q: searchQuery, limit: 1000 });
        fillTable("search-rows", rows, addAttemptCells);
        table.hidden = rows.length === 0;
        const note = document.getElementById("search-none");
        note.hidden = rows.length > 0;
        note.textContent = "no rows found for \u201c" + searchQuery + "\u201d";
        document.getElementById("problem").hidden = true;
    } catch (error) {
        showProblem(error.message);
    }
}

function showProblem(text) {
    const problem = document.getElementById("problem");
    problem.textContent = text;
    problem.hidden = false;
}

async function refresh() {
    try {
        const [summary, rows] = await Promise.all([getJson("/api/summary"), getJson("/api/rows", { limit: 50 })]);
        showSummary(summary);
        fillTable("last-rows", rows, addAttemptCells);
        const status = document.getElementById("status");
        showTime(status, summary.time);
        status.textContent = "live, updated " + status.textContent;
        status.className = "status live";
        document.getElementById("problem").hidden = true;
    } catch (error) {
        const status = document.getElementById("status");
        status.textContent = "not updating";
        status.className = "status down";
        showProblem("The ledger cannot be read: " + error.message);
    } finally {
        window.setTimeout(refresh, kRefreshMs);
    }
}

document.getElementById("search-form").addEventListener("submit", (event) => {
    event.preventDefault();
    runSearch();
});
updateExportLinks();
refresh();
