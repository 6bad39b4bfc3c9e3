// Dashboard: one shard's detail view (where it is, how its login probes and heartbeats went in the
// last hour, hints in plain words) with its players over the last 24 hours, or since the appliance
// started when that is shorter, drawn in SVG.
"use strict";

const ShardDetail = (() => {
  const { parseUtc, relativeTime, absoluteTime, el } = CorvithConsole;

  const Outcomes = [
    ["accepted", "accepted"], ["denied", "denied"], ["timedOut", "timed out"],
    ["unreachable", "unreachable"], ["closed", "closed without answer"], ["badAnswer", "bad answer"],
  ];
  const DayMilliseconds = 24 * 3600 * 1000;
  const SvgNamespace = "http://www.w3.org/2000/svg";

  function svg(tag, attributes = {}, ...children) {
    const element = document.createElementNS(SvgNamespace, tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
    element.append(...children);
    return element;
  }

  function facts(pairs) {
    const list = el("dl", { className: "facts" });
    for (const [term, value] of pairs) {
      list.append(el("div", {}, el("dt", {}, term), el("dd", {}, value === "" || value === null ? "not set" : value)));
    }
    return list;
  }

  function website(address) {
    if (!address) return "";
    return /^https?:\/\//i.test(address) ? el("a", { href: address, rel: "noopener noreferrer" }, address) : address;
  }

  function when(text, now) {
    const time = parseUtc(text);
    return time ? el("time", { dateTime: time.toISOString(), title: absoluteTime(time) }, relativeTime(time, now)) : "";
  }

  // The last hour's probes as one bar of coloured parts, with a legend that also says it in words.
  function outcomeBar(probes) {
    const total = Outcomes.reduce((sum, [key]) => sum + (probes[key] || 0), 0);
    if (total === 0) return el("p", { className: "muted" }, "No login probes in the last hour.");
    const bar = el("div", { className: "outcome-bar", role: "img",
                            "aria-label": "Probes in the last hour: " + describe(probes) });
    const legend = el("ul", { className: "outcome-legend" });
    for (const [key, words] of Outcomes) {
      const count = probes[key] || 0;
      if (count > 0) bar.append(el("span", { className: "outcome-" + key, style: "width: " + (100 * count / total) + "%" }));
      legend.append(el("li", {}, el("span", { className: "swatch outcome-" + key }), words + " " + count));
    }
    return el("div", {}, bar, legend);
  }

  function describe(probes) {
    return Outcomes.map(([key, words]) => (probes[key] || 0) + " " + words).join(", ");
  }

  // Players over the last 24 hours (or since `since`, the appliance's start, when later): the
  // five-minute samples and, while the shard is online, its count now. Offline samples break the line;
  // every point tells its time and count on hover.
  function playerChart(shard, now, since) {
    const points = shard.history.map(sample => ({ time: parseUtc(sample.when), online: sample.online, players: sample.players }))
      .filter(point => point.time !== null);
    if (shard.online) points.push({ time: now, online: true, players: shard.players });
    const width = 640, height = 200, left = 44, right = 12, top = 12, bottom = 28;
    const highest = Math.max(0, ...points.filter(p => p.online).map(p => p.players));
    const scaleTop = niceCeiling(Math.max(2, highest));
    const start = Math.max(now.getTime() - DayMilliseconds, since ? since.getTime() : 0);
    const span = Math.max(1000, now.getTime() - start);
    const x = time => left + (width - left - right) * Math.max(0, time.getTime() - start) / span;
    const y = players => top + (height - top - bottom) * (1 - players / scaleTop);

    const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "player-chart", role: "img",
                               "aria-label": chartSummary(points, span) });
    // Whole players only: the middle line only where it falls on a whole number.
    for (const value of scaleTop % 2 === 0 ? [0, scaleTop / 2, scaleTop] : [0, scaleTop]) {
      chart.append(svg("line", { class: "grid", x1: left, x2: width - right, y1: y(value), y2: y(value) }),
                   svg("text", { x: left - 6, y: y(value) + 4, "text-anchor": "end" }, String(value)));
    }
    const startLabel = span >= DayMilliseconds - 60000 ? "24 h ago" : "start, " + relativeTime(new Date(start), now);
    for (const [at, label, anchor] of [[start, startLabel, "start"], [now.getTime(), "now", "end"]]) {
      chart.append(svg("text", { x: x(new Date(at)), y: height - 8, "text-anchor": anchor }, label));
    }
    let run = [];
    const flush = () => {
      if (run.length > 1) chart.append(svg("polyline", { class: "line", points: run.map(p => x(p.time) + "," + y(p.players)).join(" ") }));
      run = [];
    };
    for (const point of points) {
      if (point.online) run.push(point); else flush();
    }
    flush();
    for (const point of points.filter(p => p.online)) {
      chart.append(svg("circle", { class: "dot", r: 3, cx: x(point.time), cy: y(point.players) },
                       svg("title", {}, point.time.toLocaleTimeString() + ": " + point.players +
                                        (point.players === 1 ? " player" : " players"))));
    }
    return chart;
  }

  function niceCeiling(value) {
    const step = 10 ** Math.floor(Math.log10(value));
    for (const factor of [1, 2, 5, 10]) if (factor * step >= value) return factor * step;
    return 10 * step;
  }

  function chartSummary(points, span) {
    const period = span >= DayMilliseconds - 60000 ? "the last 24 hours" : "the appliance's start";
    const online = points.filter(p => p.online);
    if (online.length === 0) return "Players since " + period + ": no heartbeat was live at any sample.";
    const players = online.map(p => p.players);
    return "Players since " + period + ": " + online.length + " samples online, at most " + Math.max(...players) +
           ", at least " + Math.min(...players) + ".";
  }

  // The round trips are counted in steps (1 ms to 5 s): what is known is the step's upper edge.
  function latencyText(shard) {
    if (!shard.latencyP50) return "No answered probes in the last hour.";
    return "Half of the answers took at most " + shard.latencyP50 + ", 95 in 100 at most " + shard.latencyP95 +
           " (rounded up to the counting steps).";
  }

  // The detail view's content for one shard of the statistics answer.
  function render(shard, states, emulators, since, now = new Date()) {
    const address = shard.publicAddress || "";
    const state = states[shard.state] ? states[shard.state].words : shard.state;
    const body = [
      facts([
        ["Name", shard.shardName],
        ["Id", shard.shardId],
        ["State", state + (shard.state === "warning" ? ", " + shard.failedProbesLastHour +
                           (shard.failedProbesLastHour === 1 ? " failed probe" : " failed probes") + " in the last hour" : "")],
        ["Public address", address],
        ["Login port", String(shard.loginPort)],
        ["Game port", String(shard.gamePort)],
        ["Emulator", emulators[shard.emulatorType] || shard.emulatorType || ""],
        ["Era", shard.era || ""],
        ["Ruleset", shard.ruleset || ""],
        ["Website", website(shard.website)],
        ["Players now", shard.online ? String(shard.players) : "offline"],
      ]),
    ];
    if (shard.hints.length) body.push(el("ul", { className: "hints", "aria-label": "Hints" }, ...shard.hints.map(h => el("li", {}, h))));
    body.push(
      el("h3", {}, "Login probes, last hour"),
      outcomeBar(shard.probesLastHour),
      el("p", {}, latencyText(shard)),
      el("p", {}, "Chosen by players: " + shard.chosenLastHour + "; not handed off: " + shard.handOffFailuresLastHour + "."),
      el("p", {}, "Last failure: ", shard.lastFailure ? el("span", {}, shard.lastFailure + " (", when(shard.lastFailureUtc, now), ")") : "none"),
      el("h3", {}, "Heartbeats since the appliance started"),
      el("p", {}, shard.heartbeatsAccepted + " accepted, " + shard.heartbeatsRefused + " refused."),
      el("p", {}, "Last refusal: ", shard.lastRefusal ? el("span", {}, shard.lastRefusal + " (", when(shard.lastRefusalUtc, now), ")") : "none"),
      el("h3", {}, since && now - since < DayMilliseconds ? "Players since the appliance started" : "Players, last 24 hours"),
      playerChart(shard, now, since),
    );
    return body;
  }

  return { render };
})();
