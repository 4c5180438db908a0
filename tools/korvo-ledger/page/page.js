// The line's page: reads its own JSON API every few seconds and shows it.
// Every text from the ledger goes into the page as text, never as markup.
"use strict";

const kRefreshMs = 2000;
const token = new URLSearchParams(window.location.search).get("token") || "";
let searchQuery = "";
let chart = null;

function apiUrl(path, params) {
    const query = new URLSearchParams(params || {});
    if (token) query.set("token", token);
    const text = query.toString();
    return text ? path + "?" + text : path;
}

async function getJson(path, params) {
    const headers = token ? { Authorization: "Bearer " + token } : {};
    const response = await fetch(apiUrl(path, params), { headers: headers, cache: "no-store" });
    const body = await response.json().catch(() => ({ error: "HTTP " + response.status }));
    if (!response.ok) throw new Error(body.error || "HTTP " + response.status);
    return body;
}

function setText(id, text) {
    document.getElementById(id).textContent = text;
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
    cell(tr, row.time);
    cell(tr, row.station);
    cell(tr, row.item);
    cell(tr, row.outcome, "outcome");
    cell(tr, row.mac, "mac");
    cell(tr, row.sn, "sn");
    cell(tr, deviceText(row));
    let message = row.message;
    if (row.resolution) message += (message ? "; " : "") + "resolved " + row.resolution + " " + row.resolved_time;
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
        setText("runs-out", summary.range.runs_out
            ? "runs out about " + summary.range.runs_out.replace("T", " ").slice(0, 16) + " UTC at " +
              summary.range.macs_per_hour + " an hour"
            : "no MAC written in the last hour");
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
        cell(tr, f.station);
        cell(tr, f.cause, "message");
        cell(tr, f.count, "count");
    });
    fillTable("in-doubt", summary.in_doubt, (tr, row) => {
        cell(tr, row.mac, "mac");
        cell(tr, deviceText(row));
        cell(tr, row.station);
        cell(tr, row.time);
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
        labels.push(new Date(t).toISOString().slice(0, 15) + "0");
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
    const shown = labels.map((label) => label.slice(11, 16));
    if (!chart) {
        chart = new Chart(document.getElementById("rate-chart"), {
            type: "bar",
            data: { labels: shown, datasets: datasets },
            options: {
                animation: false,
                aspectRatio: 2.6,
                responsive: true,
                scales: { x: { stacked: true, title: { display: true, text: "UTC" } },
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
        return;
    }
    try {
        const rows = await getJson("/api/rows", { q: searchQuery, limit: 1000 });
        fillTable("search-rows", rows, addAttemptCells);
        table.hidden = false;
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
        status.textContent = "live, updated " + summary.time.replace("T", " ").slice(0, 19) + " UTC";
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
