// The report's own script: recolors a task's track and swaths by the channel chosen in the page and
// shows the time and values of the point under the pointer. The page is whole without
// it (the tracks are drawn for their default channel); nothing here loads anything.
(function () {
  "use strict";
  var begun = performance.now();
  var palette = document.getElementById("palette");
  var classes = palette.dataset.classes.split(" ");
  var operation = palette.dataset.operation.split(" ");
  var noValue = palette.dataset.none;
  var dim = palette.dataset.dim;
  var SVG = "http://www.w3.org/2000/svg";

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  // A time at an offset from UTC in hours, as the page's summaries write it.
  function formatTime(seconds, offsetHours) {
    var shift = Math.round((offsetHours || 0) * 60) * 60;
    var d = new Date(Math.round(seconds + shift) * 1000);
    var text = d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) + " " +
      pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()) + ":" + pad(d.getUTCSeconds());
    if (!shift) return text + " UTC";
    var m = Math.abs(shift / 60);
    return text + " UTC" + (shift < 0 ? "-" : "+") + pad(Math.floor(m / 60)) + ":" + pad(m % 60);
  }
  // A local time with its offset: "2024-05-15 08:30:02 local (UTC+02:00)".
  function formatLocal(seconds, offsetHours) {
    var shift = Math.round((offsetHours || 0) * 60) * 60, m = Math.abs(shift / 60);
    return formatTime(seconds + shift, 0).slice(0, -4) + " local (UTC" + (shift < 0 ? "-" : "+") +
      pad(Math.floor(m / 60)) + ":" + pad(m % 60) + ")";
  }
  // Without a recorded offset, "local" is the reader's own time zone.
  function browserOffset(seconds) { return -new Date(seconds * 1000).getTimezoneOffset() / 60; }
  function localTime(seconds, tz) { return formatLocal(seconds, tz === null ? browserOffset(seconds) : tz); }

  var locals = document.querySelectorAll("time.local");
  for (var i = 0; i < locals.length; i++) {
    var t = parseFloat(locals[i].dataset.t);
    locals[i].textContent = formatLocal(t, browserOffset(t));
  }

  function number(v) {
    if (v === null || v === undefined) return "\u2013";
    return String(Number(v.toPrecision(6)));
  }

  function Task(section) {
    this.section = section;
    this.data = JSON.parse(section.querySelector("script.track-data").textContent);
    this.map = section.querySelector("svg.map");
    this.track = this.map.querySelector("g.track");
    this.cursor = this.map.querySelector("circle.cursor");
    this.legend = section.querySelector("svg.legend");
    this.tip = section.querySelector(".tip");
    this.select = section.querySelector("label.colorby select");
    this.charts = section.querySelectorAll("svg.chart");
    this.pinned = -1;
    this.index();
    var self = this;
    this.select.addEventListener("change", function () { self.color(parseInt(self.select.value, 10)); });
    this.map.addEventListener("mousemove", function (e) { if (self.pinned < 0) self.show(self.nearest(e)); });
    this.map.addEventListener("mouseleave", function () { if (self.pinned < 0) self.show(-1); });
    this.map.addEventListener("click", function (e) {
      var k = self.nearest(e);
      self.pinned = k === self.pinned ? -1 : k;
      self.show(k);
    });
  }

  // A grid of the drawn points, 12 pixels a cell, for the point under the pointer.
  Task.prototype.index = function () {
    var d = this.data, cells = {};
    for (var k = 0; k < d.x.length; k++) {
      var key = Math.floor(d.x[k] / 12) + "," + Math.floor(d.y[k] / 12);
      (cells[key] || (cells[key] = [])).push(k);
    }
    this.cells = cells;
  };

  Task.prototype.nearest = function (event) {
    var box = this.map.getBoundingClientRect(), view = this.map.viewBox.baseVal;
    if (!box.width) return -1;
    var px = (event.clientX - box.left) * view.width / box.width;
    var py = (event.clientY - box.top) * view.height / box.height;
    var reach = Math.max(8, 8 * view.width / box.width);
    var d = this.data, best = -1, bestD = reach * reach;
    var cx = Math.floor(px / 12), cy = Math.floor(py / 12), r = Math.ceil(reach / 12);
    for (var gx = cx - r; gx <= cx + r; gx++) {
      for (var gy = cy - r; gy <= cy + r; gy++) {
        var cell = this.cells[gx + "," + gy];
        if (!cell) continue;
        for (var j = 0; j < cell.length; j++) {
          var k = cell[j], dx = d.x[k] - px, dy = d.y[k] - py, dd = dx * dx + dy * dy;
          if (dd <= bestD) { bestD = dd; best = k; }
        }
      }
    }
    return best;
  };

  Task.prototype.show = function (k) {
    var d = this.data;
    if (k < 0) {
      this.tip.hidden = true;
      this.cursor.setAttribute("display", "none");
      for (var c = 0; c < this.charts.length; c++) this.charts[c].querySelector(".cursor").setAttribute("display", "none");
      return;
    }
    var when = d.t0 + d.t[k];
    this.cursor.setAttribute("cx", d.x[k]);
    this.cursor.setAttribute("cy", d.y[k]);
    this.cursor.removeAttribute("display");
    var rows = d.t[k] === null ? [["Time", "\u2013"]] : [["Time", localTime(when, d.tz)], ["", formatTime(when, 0)]];
    rows.push(["In operation", d.op.charAt(k) === "1" ? "yes" : "no"]);
    for (var i = 0; i < d.ch.length; i++) {
      var v = d.ch[i].v[k];
      rows.push([d.ch[i].name, number(v) + (v !== null && d.ch[i].unit ? " " + d.ch[i].unit : "")]);
    }
    var table = document.createElement("table");
    for (var r = 0; r < rows.length; r++) {
      var tr = table.insertRow(), th = document.createElement("th");
      th.textContent = rows[r][0];
      tr.appendChild(th);
      tr.insertCell().textContent = rows[r][1];
    }
    this.tip.replaceChildren(table);
    this.tip.hidden = false;
    // Beside the point, within the map box (the tip's frame of reference).
    var box = this.map.getBoundingClientRect(), view = this.map.viewBox.baseVal;
    var frame = this.tip.offsetParent ? this.tip.offsetParent.getBoundingClientRect() : box;
    var sx = box.left - frame.left + d.x[k] * box.width / view.width;
    var sy = box.top - frame.top + d.y[k] * box.height / view.height;
    // Right of the point, else left of it, else below it.
    var width = this.tip.offsetWidth, left = sx + 14, top = sy - 20;
    if (left + width > frame.width) left = sx - 14 - width;
    if (left < 0) {
      left = Math.max(0, Math.min(sx - width / 2, frame.width - width));
      top = sy + 16;
    }
    this.tip.style.left = left + "px";
    this.tip.style.top = Math.max(0, top) + "px";
    for (var c2 = 0; c2 < this.charts.length; c2++) {
      var chart = this.charts[c2], line = chart.querySelector(".cursor");
      var t0 = parseFloat(chart.dataset.t0), t1 = parseFloat(chart.dataset.t1);
      var x = parseFloat(chart.dataset.left) + (t1 > t0 ? (when - t0) / (t1 - t0) : 0) * parseFloat(chart.dataset.width);
      line.setAttribute("x1", x);
      line.setAttribute("x2", x);
      line.removeAttribute("display");
    }
  };

  // Redraws the track colored by a channel (-1: "in operation"): one path per color and
  // state, faint where the machine was not in operation; a missing value takes the last
  // one before it; values beyond the legend's range take its end colors.
  Task.prototype.color = function (channel) {
    var d = this.data, n = d.x.length, cls = new Array(n), ch = channel >= 0 ? d.ch[channel] : null;
    var last = null, count = classes.length;
    for (var k = 0; k < n; k++) {
      if (!ch) { cls[k] = d.op.charAt(k) === "1" ? 1 : 0; continue; }
      var v = ch.v[k];
      if (v === null) v = last; else last = v;
      if (v === null || ch.lo === null) { cls[k] = -1; continue; }
      var span = ch.hi - ch.lo;
      var c = span > 0 ? Math.floor((v - ch.lo) / span * count) : Math.floor(count / 2);
      cls[k] = Math.min(count - 1, Math.max(0, c));
    }
    var paths = {}, ends = {}, order = [];
    for (var j = 1; j < n; j++) {
      if (d.brk.charAt(j) === "1") continue;
      var key = d.op.charAt(j - 1) + ":" + cls[j - 1];
      if (!(key in paths)) { paths[key] = []; order.push(key); }
      var p = paths[key];
      if (ends[key] !== j - 1) p.push("M" + d.x[j - 1] + " " + d.y[j - 1]);
      p.push("L" + d.x[j] + " " + d.y[j]);
      ends[key] = j;
    }
    order.sort();
    var fragment = document.createDocumentFragment();
    for (var o = 0; o < order.length; o++) {
      var parts = order[o].split(":"), c3 = parseInt(parts[1], 10);
      var path = document.createElementNS(SVG, "path");
      path.setAttribute("stroke", c3 < 0 ? noValue : ch ? classes[c3] : operation[c3]);
      if (parts[0] === "0") path.setAttribute("stroke-opacity", dim);
      path.setAttribute("d", paths[order[o]].join(""));
      fragment.appendChild(path);
    }
    if (n === 1) {
      var dot = document.createElementNS(SVG, "circle");
      dot.setAttribute("r", 3);
      dot.setAttribute("cx", d.x[0]);
      dot.setAttribute("cy", d.y[0]);
      dot.setAttribute("fill", cls[0] < 0 ? noValue : ch ? classes[cls[0]] : operation[cls[0]]);
      fragment.appendChild(dot);
    }
    this.track.replaceChildren(fragment);
    // Each swath takes the class of its pass's mean (all of them "in operation").
    var swaths = this.map.querySelectorAll("g.swaths path");
    for (var w = 0; w < swaths.length; w++) {
      var sv = ch ? ch.sw[w] : null, sc = -1;
      if (ch && sv !== null && sv !== undefined && ch.lo !== null) {
        var sspan = ch.hi - ch.lo;
        sc = Math.min(count - 1, Math.max(0, sspan > 0 ? Math.floor((sv - ch.lo) / sspan * count) : Math.floor(count / 2)));
      }
      swaths[w].setAttribute("fill", !ch ? operation[1] : sc < 0 ? noValue : classes[sc]);
    }
    var groups = this.legend.querySelectorAll("g[data-channel]");
    for (var g = 0; g < groups.length; g++) {
      if (parseInt(groups[g].dataset.channel, 10) === channel) groups[g].removeAttribute("display");
      else groups[g].setAttribute("display", "none");
    }
    this.section.dataset.channel = channel;
  };

  var sections = document.querySelectorAll("section.task"), tasks = [];
  for (var s = 0; s < sections.length; s++) tasks.push(new Task(sections[s]));
  document.documentElement.dataset.scriptMs = (performance.now() - begun).toFixed(1);
})();
