/*
 * Builds the complete HTML page as one string by inserting a JSON document, or null, into a
 * constant template. In the browser the embedded text is parsed and drawn by show(), and the page
 * then opens the event stream. Each "verdict" event goes through that same show(), so first
 * drawing and updates cannot differ, while "alert" events are added to a list of their own.
 * Nothing is kept between calls, so connection threads may build pages at the same time, provided
 * the document passed in does not change meanwhile.
 */
#include "serve/verdict_server.hpp"

#include <string>

namespace velmaro::serve {

// The page for a tablet in the shack: the best option, the window's two tables and the alerts,
// drawn at once from the verdict it carries, then following the event stream. No outside script, style or font; texts
// go in as text, never as markup.
std::string page_html(const std::string* document) {
  static constexpr std::string_view PAGE = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmaro</title>
<style>
  html, body { margin: 0; background: #111820; color: #eaf1f6;
    font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; }
  main { max-width: 900px; margin: 0 auto; padding: 16px; }
  h1 { margin: 0; font-size: 24px; color: #f4f7fa; letter-spacing: 1px; }
  .sub { color: #9fb0bf; font-size: 13px; margin: 4px 0 12px; }
  #best { background: #163d52; border: 1px solid #2d779b; padding: 12px 16px; margin-bottom: 14px; }
  #best .caption { color: #9fb8c6; font-size: 13px; font-weight: bold; }
  #best .band { color: #ffffff; font-size: 34px; font-weight: bold; display: inline-block; margin-right: 14px; }
  #best .region { color: #8fd8ff; font-size: 22px; font-weight: bold; display: inline-block; }
  #best .details { color: #ffffff; font-size: 15px; white-space: pre-line; margin-top: 6px; }
  h2 { font-size: 16px; color: #e9f0f5; margin: 14px 0 6px; }
  table { width: 100%; border-collapse: collapse; font-size: 14px; }
  th { background: #293846; color: #ffffff; padding: 6px 4px; font-weight: bold; }
  td { padding: 5px 4px; text-align: center; }
  tr.excellent td { background: #184936; color: #ffffff; }
  tr.good td { background: #263c3d; color: #ffffff; }
  tr.quiet td { background: #18242f; color: #aebbc5; }
  tr.alert td:first-child { box-shadow: inset 4px 0 0 #ffd080; }
  .empty { color: #8ea0af; font-size: 13px; padding: 6px 0; }
  #state { color: #ffd080; font-size: 12px; margin-top: 12px; }
  #alerts { list-style: none; padding: 0; margin: 0 0 12px; }
  #alerts li { background: #3d3316; border: 1px solid #ffd080; color: #ffe7b0; padding: 6px 10px; margin-bottom: 4px;
    font-size: 14px; }
  #link { color: #8ea0af; font-size: 12px; margin-top: 4px; }
</style>
</head>
<body>
<main>
  <h1>VELMARO</h1>
  <div class="sub" id="station">Waiting for the first refresh…</div>
  <ul id="alerts"></ul>
  <section id="best">
    <div class="caption">Best Current Option</div>
    <div><span class="band" id="best-band">–</span><span class="region" id="best-region"></span></div>
    <div class="details" id="best-details"></div>
  </section>
  <h2>20 / 15 / 10 m</h2>
  <div id="main-table"></div>
  <h2>40 / 80 m</h2>
  <div id="low-table"></div>
  <div id="state"></div>
  <div id="link"></div>
</main>
<script type="application/json" id="initial-verdict">@VERDICT@</script>
<script>
"use strict";
const HEADINGS = ["Band", "Target Region", "Azimuth", "Score", "Quality", "Status", "Evidence", "Return evidence"];
const MAIN_ROWS = 10, LOW_ROWS = 4;
const MAX_ALERTS = 5;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function table(pairs) {
  if (pairs.length === 0) return element("div", "empty", "No band and region with a score or return score above 0.");
  const result = element("table");
  const head = element("tr");
  for (const heading of HEADINGS) head.appendChild(element("th", "", heading));
  result.appendChild(head);
  for (const pair of pairs) {
    const row = element("tr", pair.texts.tag + (pair.active_alert ? " alert" : ""));
    for (const cell of pair.texts.row) row.appendChild(element("td", "", cell));
    result.appendChild(row);
  }
  return result;
}

function show(verdict) {
  document.getElementById("station").textContent =
    "Station: " + verdict.station.name + " \u2022 Source: " + verdict.source.name;
  const best = verdict.best_option.texts;
  document.getElementById("best-band").textContent = best.band;
  document.getElementById("best-region").textContent = best.region;
  document.getElementById("best-details").textContent = best.details;
  const shown = verdict.pairs.filter(pair => pair.score > 0 || pair.outbound_score > 0);
  const main = shown.filter(pair => pair.directional).slice(0, MAIN_ROWS);
  const low = shown.filter(pair => !pair.directional).slice(0, LOW_ROWS);
  document.getElementById("main-table").replaceChildren(table(main));
  document.getElementById("low-table").replaceChildren(table(low));
  document.getElementById("state").textContent = verdict.data.text + " \u2022 Refreshed " + verdict.refreshed_at.substring(11, 19);
}

function alert(event) {
  const list = document.getElementById("alerts");
  list.insertBefore(element("li", "", event.time.substring(11, 16) + "  " + event.text), list.firstChild);
  while (list.children.length > MAX_ALERTS) list.removeChild(list.lastChild);
}

function connection(text) {
  document.getElementById("link").textContent = text;
}

const initial = JSON.parse(document.getElementById("initial-verdict").textContent);
if (initial) show(initial);
const events = new EventSource("/api/v1/events");
events.addEventListener("verdict", message => show(JSON.parse(message.data)));
events.addEventListener("alert", message => alert(JSON.parse(message.data)));
events.onopen = () => connection("Following the refreshes.");
events.onerror = () => connection("Connection lost; trying again…");
</script>
</body>
</html>
)html";
  // Must stay in the template, and its first occurrence must be the one inside the JSON script
  // element, since the search stops there. Without a match, the position would wrap round in the
  // last append and most of the page would appear twice.
  constexpr std::string_view PLACEHOLDER = "@VERDICT@";
  const std::size_t at = PAGE.find(PLACEHOLDER);
  std::string page(PAGE.substr(0, at));
  if (document == nullptr) {
    // The script parses this to a null value and skips the first drawing, so the page shows its
    // waiting text until a "verdict" event arrives.
    page += "null";
  } else {
    // "<" only occurs inside JSON strings, where "\u003c" means the same and cannot end the element.
    page.reserve(PAGE.size() + document->size());
    for (const char c : *document) {
      if (c == '<') {
        page += "\\u003c";
      } else {
        page += c;
      }
    }
  }
  // The position was found in the template, not in the finished page, so a document that happens
  // to contain the placeholder text is left as it is.
  page += PAGE.substr(at + PLACEHOLDER.size());
  return page;
}

}  // namespace velmaro::serve
