// The web editor: the preset bar, the oscillators and host parameters, the node graph with the
// selected node's settings, the master rack, the sample browser, the keyboard, and the output scope
// and level. The synthesizer holds every value; the page shows what its events and replies say and
// sends each edit as a native call.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const svgNs = "http://www.w3.org/2000/svg";
  const numOsc = 8;
  const nodeW = 150, nodeH = 44;

  const S = {
    params: {},
    chains: [],
    masterFx: { slotCount: 0, slots: [] },
    graph: { nodePositions: {}, edges: [], modulationNodes: [], midiNodes: [], oscNames: [], chainNodeNames: [], activeGroups: [] },
    presets: { banks: [], presets: [], currentPresetId: -1 },
    visibleOscCount: 1,
    selected: null,      // node id
    selectedEdge: null,  // edge id
    bankFilter: "",
    activeNotes: new Set(),
    picked: new Set(),   // nodes gathered for a group: the selected one, and those Shift+click adds
    gathering: false,
  };

  //==============================================================================
  // Host parameters: values travel normalised; names, ranges, skews, units and the names of
  // stepped choices come from the synthesizer's own descriptions, sent with the initial state.
  const paramDefs = {};
  let paramList = [];
  // Node types by web name: the values each uses, described the same way ({index, name, min, max,
  // unit, whole, skew, choices, block, key}).
  const nodeTypeInfo = {};

  function readDescriptions(d) {
    paramList = (d && d.params) || [];
    paramList.forEach((p) => { paramDefs[p.id] = p; });
    ((d && d.nodeTypes) || []).forEach((t) => { nodeTypeInfo[t.type] = t.params || []; });
  }

  function toValue(d, norm) {
    norm = Math.min(1, Math.max(0, norm));
    if (d.stepped) return Math.round(d.min + norm * (d.max - d.min));
    return d.min + (d.max - d.min) * Math.pow(norm, 1 / (d.skew || 1));
  }

  function formatValue(v, unit, min, max) {
    if (!isFinite(v)) return "-";
    switch (unit) {
      case "Hz": return v >= 1000 ? (v / 1000).toFixed(2) + " kHz" : v.toFixed(v < 100 ? 1 : 0) + " Hz";
      case "s": return v < 1 ? (v * 1000).toFixed(v < 0.01 ? 1 : 0) + " ms" : v.toFixed(2) + " s";
      case "st": return (v > 0 ? "+" : "") + Math.round(v) + " st";
      case "ct": return (v > 0 ? "+" : "") + v.toFixed(0) + " ct";
      case "dB": return v.toFixed(1) + " dB";
      case "ms": return v.toFixed(v < 10 ? 2 : 0) + " ms";
      case "%": return Math.round(v) + " %";
      case ":1": return v.toFixed(1) + ":1";
      case "int": return String(Math.round(v));
      default:
        if (min >= 0 && max <= 1) return Math.round(v * 100) + " %";
        if (min === -1 && max === 1) return (v > 0 ? "+" : "") + Math.round(v * 100) + " %";
        return v.toFixed(2);
    }
  }

  function formatParam(d, norm) {
    const v = toValue(d, norm);
    if (d.choices && d.choices[v - d.min] !== undefined) return d.choices[v - d.min];
    return formatValue(v, d.stepped && !d.unit ? "int" : d.unit, d.min, d.max);
  }

  const paramViews = {};   // id -> [{input, output}]

  function paramRow(d) {
    const row = document.createElement("div");
    row.className = "param";
    const label = document.createElement("label");
    label.textContent = d.name;
    label.title = d.title || d.name;
    // A stepped value with named choices is picked from them; any other moves along a slider.
    const input = d.choices ? choiceSelect(d.choices) : document.createElement("input");
    if (!d.choices) {
      input.type = "range";
      input.min = 0; input.max = 1;
      input.step = d.stepped ? 1 / Math.max(1, d.max - d.min) : 0.001;
    }
    input.id = "p-" + d.id;
    input.dataset.param = d.id;
    label.htmlFor = input.id;
    const output = document.createElement("output");
    output.htmlFor = input.id;
    input.addEventListener(d.choices ? "change" : "input", () => {
      const norm = d.choices ? Number(input.value) / Math.max(1, d.max - d.min) : parseFloat(input.value);
      S.params[d.id] = norm;
      showParam(d.id);
      lx.send("paramSetNormalized", { paramId: d.id, norm01: norm });
    });
    row.append(label, input, output);
    row.dataset.param = d.id;
    row.title = "Right-click (or Shift+F10) to learn a MIDI controller";
    row.addEventListener("contextmenu", (e) => { e.preventDefault(); toggleLearn(d); });
    (paramViews[d.id] = paramViews[d.id] || []).push({ input, output, row });
    showLearned(d.id);
    return row;
  }

  // MIDI learn: a parameter learns the next controller moved, or forgets the one it has.
  function mappingOf(id) {
    return ((S.midiLearn && S.midiLearn.mappings) || []).find((m) => m.parameterId === id);
  }
  function toggleLearn(d) {
    if (mappingOf(d.id)) lx.send("midiLearnClear", { parameterId: d.id });
    else lx.send("midiLearnArm", { parameterId: d.id });
  }
  function showLearned(id) {
    const m = mappingOf(id);
    (paramViews[id] || []).forEach((v) => {
      v.row.classList.toggle("learned", !!m);
      v.row.classList.toggle("learning", !!(S.midiLearn && S.midiLearn.armedParamId === id));
      v.row.title = m ? (m.source === "CC" ? "MIDI CC " + m.ccNumber : "MIDI note " + m.noteNumber) + " \u2014 right-click to forget"
                      : "Right-click (or Shift+F10) to learn a MIDI controller";
    });
  }
  function applyMidiLearn(p) {
    const before = S.midiLearn;
    S.midiLearn = p;
    const ids = new Set();
    [before, p].forEach((x) => { if (!x) return; if (x.armedParamId) ids.add(x.armedParamId); (x.mappings || []).forEach((m) => ids.add(m.parameterId)); });
    ids.forEach(showLearned);
    const armed = p.armedParamId && paramDefs[p.armedParamId];
    if (armed) { $("status").className = ""; $("status").textContent = "Move a MIDI controller for " + armed.group + " " + armed.name + " (Esc stops)"; }
    else if (before && before.armedParamId) $("status").textContent = "";
  }
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && S.midiLearn && S.midiLearn.armedParamId) lx.send("midiLearnDisarm");
  });

  function showParam(id) {
    const d = paramDefs[id];
    const views = paramViews[id];
    if (!d || !views) return;
    const norm = S.params[id] !== undefined ? S.params[id] : 0;
    views.forEach((v) => {
      if (document.activeElement !== v.input) v.input.value = d.choices ? String(toValue(d, norm) - d.min) : norm;
      const text = formatParam(d, norm);
      v.output.textContent = d.choices ? "" : text;   // a chooser shows its choice itself
      v.input.setAttribute("aria-valuetext", text);
    });
    const tab = /^osc_(\d)_shapeTab$/.exec(id);
    if (tab) showDrawnWave(Number(tab[1]) - 1);
  }

  const groupTitles = { flt1: "Filter 1", flt2: "Filter 2", amp: "Amp", env1: "Envelope", lfo1: "LFO", master: "Master" };

  function buildParamGroups() {
    const host = $("paramGroups");
    host.textContent = "";
    const groups = {};
    paramList.forEach((d) => {
      if (d.group.startsWith("osc")) return;
      (groups[d.group] = groups[d.group] || []).push(d);
    });
    Object.keys(groups).forEach((g) => {
      const box = document.createElement("fieldset");
      box.className = "osc";
      const legend = document.createElement("legend");
      legend.textContent = groupTitles[g] || g;
      box.append(legend);
      groups[g].forEach((d) => box.append(paramRow(d)));
      host.append(box);
    });
  }

  //==============================================================================
  // Oscillators: one card per visible oscillator, its warp rows folded away.
  function oscillatorName(i) {
    const name = S.graph.oscNames && S.graph.oscNames[i];
    return name ? name : "OSC " + (i + 1);
  }

  function renderOscillators() {
    const list = $("oscList");
    list.textContent = "";
    waveSizes.disconnect();
    Object.keys(paramViews).forEach((id) => { if (id.startsWith("osc_")) delete paramViews[id]; });
    for (let i = 0; i < S.visibleOscCount; i++) {
      const card = document.createElement("div");
      card.className = "osc";
      card.dataset.osc = i;
      const head = document.createElement("header");
      const on = document.createElement("input");
      on.type = "checkbox";
      on.checked = S.params["osc_" + (i + 1) + "_enabled"] === 1;
      on.setAttribute("aria-label", oscillatorName(i) + " on");
      on.addEventListener("change", () => lx.send("oscSetEnabled", { oscIdx: i, enabled: on.checked }));
      const title = document.createElement("input");
      title.type = "text";
      title.className = "oscName";
      title.value = (S.graph.oscNames && S.graph.oscNames[i]) || "";
      title.placeholder = "OSC " + (i + 1);
      title.setAttribute("aria-label", "Name of oscillator " + (i + 1));
      title.addEventListener("change", () => {
        (S.graph.oscNames = S.graph.oscNames || [])[i] = title.value;
        lx.send("oscSetName", { oscIdx: i, name: title.value });
        renderGraph();
      });
      head.append(on, title);
      if (S.visibleOscCount < numOsc) {
        const dup = document.createElement("button");
        dup.textContent = "Duplicate";
        dup.setAttribute("aria-label", "Duplicate " + oscillatorName(i));
        dup.addEventListener("click", () => duplicateOscillator(i));
        head.append(dup);
      }
      if (S.visibleOscCount > 1) {
        const remove = document.createElement("button");
        remove.textContent = "Remove";
        remove.setAttribute("aria-label", "Remove " + oscillatorName(i));
        remove.addEventListener("click", () => lx.send("oscDelete", { oscIdx: i }));
        head.append(remove);
      }
      card.append(head);
      const warp = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = "Warp";
      warp.append(summary);
      const own = paramList.filter((d) => d.group === "osc" + (i + 1));
      own.forEach((d) => (d.id.includes("_warp") ? warp : card).append(paramRow(d)));
      card.append(waveEditor(i), warp);
      list.append(card);
      own.forEach((d) => showParam(d.id));
    }
    $("oscAdd").disabled = S.visibleOscCount >= numOsc;
  }

  $("oscAdd").addEventListener("click", async () => {
    const i = S.visibleOscCount;
    if (i >= numOsc) return;
    await lx.send("oscSetVisibleCount", { count: i + 1 });
    await lx.send("oscSetEnabled", { oscIdx: i, enabled: true });
    S.visibleOscCount = i + 1;
    renderOscillators();
    // A new oscillator is heard at once: wired to the output.
    await connect("osc-" + i, "master-out");
  });

  async function duplicateOscillator(i) {
    const data = await lx.send("oscDuplicate", { srcOscIdx: i });
    if (data && data.newOscIdx !== undefined) await connect("osc-" + data.newOscIdx, "master-out");
  }

  //==============================================================================
  // Drawn waveforms: an oscillator on the drawn shape tab shows its points (x 0..100 %, y -100..100 %,
  // as the synthesizer keeps them) joined by lines or curves. A person adds, drags and removes
  // points and picks each segment's curve; every change goes to the synthesizer whole.
  const drawnTab = 5, maxShapePoints = 32, wavePad = 12;
  const segmentKinds = ["Line", "Quadratic curve", "Cubic curve"];
  S.shapes = [];          // per oscillator: { points, types, ctrlA, ctrlB }, pairs in percent
  S.shapeSelected = [];   // per oscillator: the selected point's index
  const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function readShape(d) {
    const pairs = (list) => (Array.isArray(list) ? list : []).map((p) => [Number(p[0]) || 0, Number(p[1]) || 0]);
    return d ? { points: pairs(d.points), types: (d.segmentTypes || []).map((t) => Number(t) || 0), ctrlA: pairs(d.ctrlA), ctrlB: pairs(d.ctrlB) } : null;
  }
  function shapeOf(i) {
    const s = S.shapes[i] || (S.shapes[i] = { points: [], types: [], ctrlA: [], ctrlB: [] });
    const segments = Math.max(0, s.points.length - 1);
    for (let k = 0; k < segments; k++) {
      s.types[k] = s.types[k] || 0;
      s.ctrlA[k] = s.ctrlA[k] || [0, 0];
      s.ctrlB[k] = s.ctrlB[k] || [0, 0];
    }
    s.types.length = s.ctrlA.length = s.ctrlB.length = segments;
    return s;
  }
  function isDrawn(i) {
    const id = "osc_" + (i + 1) + "_shapeTab";
    return !!paramDefs[id] && toValue(paramDefs[id], S.params[id] || 0) === drawnTab;
  }

  // The synthesizer reads a curve's x as a function of the phase, so its control points stay
  // within the segment's x range; new curves start as a gentle bow (quadratic) or an S (cubic).
  function defaultControls(s, k) {
    const [x0, y0] = s.points[k], [x1, y1] = s.points[k + 1];
    s.ctrlA[k] = s.types[k] === 2 ? [x0 + (x1 - x0) / 3, y0] : [(x0 + x1) / 2, y0];
    s.ctrlB[k] = s.types[k] === 2 ? [x0 + 2 * (x1 - x0) / 3, y1] : [0, 0];
  }
  function keepControlsInside(s, k, oldX0, oldX1) {
    if (k < 0 || k >= s.types.length || !s.types[k]) return;
    const x0 = s.points[k][0], x1 = s.points[k + 1][0];
    [s.ctrlA[k], s.ctrlB[k]].forEach((c, n) => {
      if (n === 1 && s.types[k] !== 2) return;
      const along = oldX1 > oldX0 ? (c[0] - oldX0) / (oldX1 - oldX0) : 0.5;
      c[0] = x0 + clampTo(along, 0, 1) * (x1 - x0);
    });
  }

  function addShapePoint(i, x, y) {
    const s = shapeOf(i);
    if (s.points.length >= maxShapePoints) return -1;
    const n = s.points.length;
    let k = 0;
    while (k < n && s.points[k][0] <= x) k++;
    s.points.splice(k, 0, [x, y]);
    if (n === 0) return k;
    // Inside the shape the new point splits a segment into two of its kind; at either end it adds a line.
    const split = k > 0 && k < n;
    const seg = split ? k - 1 : (k === 0 ? 0 : n - 1);
    s.types.splice(split ? k : seg, 0, split ? s.types[k - 1] : 0);
    s.ctrlA.splice(seg, 0, [0, 0]);
    s.ctrlB.splice(seg, 0, [0, 0]);
    if (split) [k - 1, k].forEach((j) => { if (s.types[j]) defaultControls(s, j); });
    return k;
  }
  function removeShapePoint(i, k) {
    const s = shapeOf(i);
    const n = s.points.length;
    if (k < 0 || k >= n) return;
    s.points.splice(k, 1);
    if (n >= 2) {
      const seg = k === n - 1 ? n - 2 : k;
      s.types.splice(seg, 1); s.ctrlA.splice(seg, 1); s.ctrlB.splice(seg, 1);
      if (k > 0 && k < n - 1 && s.types[k - 1]) defaultControls(s, k - 1);
    }
    S.shapeSelected[i] = Math.min(k, s.points.length - 1);
  }
  function moveShapePoint(i, k, x, y) {
    const s = shapeOf(i), p = s.points;
    // A point stays between its neighbours, so the wave stays a function of the phase; equal x makes a jump.
    const lo = k > 0 ? p[k - 1][0] : 0, hi = k < p.length - 1 ? p[k + 1][0] : 100;
    const old = p[k][0];
    const before = k > 0 ? [p[k - 1][0], old] : null, after = k < p.length - 1 ? [old, p[k + 1][0]] : null;
    p[k] = [clampTo(x, lo, hi), clampTo(y, -100, 100)];
    if (before) keepControlsInside(s, k - 1, before[0], before[1]);
    if (after) keepControlsInside(s, k, after[0], after[1]);
  }
  function moveShapeControl(i, k, which, x, y) {
    const s = shapeOf(i);
    const c = which === "B" ? s.ctrlB[k] : s.ctrlA[k];
    c[0] = clampTo(x, s.points[k][0], s.points[k + 1][0]);
    c[1] = clampTo(y, -100, 100);
  }
  function setSegmentKind(i, k, kind) {
    const s = shapeOf(i);
    if (k < 0 || k >= s.types.length) return;
    s.types[k] = kind;
    if (kind) defaultControls(s, k);
  }

  // One call at a time per oscillator; edits made meanwhile go out together when it returns.
  const shapeCalls = [];
  function sendShape(i) {
    if (shapeCalls[i]) { shapeCalls[i] = "again"; return; }
    shapeCalls[i] = "busy";
    const s = shapeOf(i);
    const copy = (list) => list.map((p) => [p[0], p[1]]);
    lx.send("oscSetCustomWaveform", { oscIdx: i, points: copy(s.points), segmentTypes: s.types.slice(), ctrlA: copy(s.ctrlA), ctrlB: copy(s.ctrlB) })
      .then(() => {
        const again = shapeCalls[i] === "again";
        shapeCalls[i] = null;
        if (again) sendShape(i);
      });
  }
  function shapeChanged(i, focus) {
    drawShape(i, focus);
    sendShape(i);
  }

  // Drawn shapes come only with the initial state; a full refresh (a preset, undo, a duplicated or
  // deleted oscillator) ends with the presets state, so they are read again then.
  async function reloadShapes() {
    const d = await lx.call("getInitialState").catch(() => null);
    if (!d) return;
    S.shapes = (d.customShapes || []).map(readShape);
    for (let i = 0; i < S.visibleOscCount; i++) if (isDrawn(i)) drawShape(i);
  }

  const waveBoxOf = (i) => document.querySelector('#oscList .drawnWave[data-osc="' + i + '"]');

  function waveEditor(i) {
    const box = document.createElement("div");
    box.className = "drawnWave";
    box.dataset.osc = i;
    const svg = document.createElementNS(svgNs, "svg");
    svg.setAttribute("role", "application");
    svg.setAttribute("aria-label", "Drawn wave of " + oscillatorName(i) + ": click to add a point and drag to move it; "
                     + "arrow keys move the focused point, Delete or a right-click removes it");
    const number = (label, min, max) => {
      const input = document.createElement("input");
      input.type = "number"; input.min = min; input.max = max; input.step = 1;
      input.setAttribute("aria-label", label);
      const l = document.createElement("label");
      l.append(label.split(" ")[1] + " ", input);
      return [l, input];
    };
    const [xLabel, xInput] = number("Point x (%)", 0, 100);
    const [yLabel, yInput] = number("Point y (%)", -100, 100);
    xInput.dataset.wave = "x"; yInput.dataset.wave = "y";
    const kind = document.createElement("select");
    segmentKinds.forEach((name, k) => kind.append(new Option(name, String(k))));
    kind.dataset.wave = "kind";
    kind.setAttribute("aria-label", "Curve to the next point");
    const kindLabel = document.createElement("label");
    kindLabel.append("to next ", kind);
    const add = button("+ Point", "Add a point after the selected one", () => {
      const s = shapeOf(i), p = s.points, k = S.shapeSelected[i] || 0;
      let at = [50, 0];
      if (p.length === 1) at = [p[0][0] < 50 ? 100 : 0, 0];
      else if (p.length > 1) { const a = k < p.length - 1 ? k : k - 1; at = [(p[a][0] + p[a + 1][0]) / 2, (p[a][1] + p[a + 1][1]) / 2]; }
      const added = addShapePoint(i, at[0], at[1]);
      if (added >= 0) { S.shapeSelected[i] = added; shapeChanged(i); }
    });
    add.dataset.wave = "add";
    const remove = button("\u2212 Point", "Remove the selected point", () => { removeShapePoint(i, S.shapeSelected[i] || 0); shapeChanged(i); });
    remove.dataset.wave = "remove";
    const row = document.createElement("div");
    row.className = "row";
    row.append(xLabel, yLabel, kindLabel, add, remove);
    box.append(svg, row);

    const edited = () => {
      const k = S.shapeSelected[i] || 0;
      const p = shapeOf(i).points[k];
      if (!p) return;
      const x = parseFloat(xInput.value), y = parseFloat(yInput.value);
      moveShapePoint(i, k, isFinite(x) ? x : p[0], isFinite(y) ? y : p[1]);
      shapeChanged(i);
    };
    xInput.addEventListener("change", edited);
    yInput.addEventListener("change", edited);
    kind.addEventListener("change", () => { setSegmentKind(i, S.shapeSelected[i] || 0, parseInt(kind.value, 10)); shapeChanged(i); });

    svg.addEventListener("pointerdown", (e) => startWaveDrag(e, i, svg));
    svg.addEventListener("contextmenu", (e) => {
      if (e.target.dataset.point === undefined) return;
      e.preventDefault();
      removeShapePoint(i, Number(e.target.dataset.point));
      shapeChanged(i);
    });
    svg.addEventListener("keydown", (e) => waveKey(e, i));
    svg.addEventListener("focusin", (e) => {
      if (e.target.dataset.point === undefined || S.shapeSelected[i] === Number(e.target.dataset.point)) return;
      S.shapeSelected[i] = Number(e.target.dataset.point);
      drawShape(i, { point: S.shapeSelected[i] });
    });
    waveSizes.observe(svg);
    return box;
  }
  const waveSizes = new ResizeObserver((entries) => entries.forEach((e) => {
    const box = e.target.closest(".drawnWave");
    if (box) drawShape(Number(box.dataset.osc));
  }));

  // Percent values and the svg's pixels, with a margin the pointer may use to reach the edges.
  function waveFrame(svg) {
    const w = Math.max(2 * wavePad + 1, svg.clientWidth), h = Math.max(2 * wavePad + 1, svg.clientHeight);
    return {
      px: (x) => wavePad + (x / 100) * (w - 2 * wavePad),
      py: (y) => wavePad + ((100 - y) / 200) * (h - 2 * wavePad),
      // Measured on the drawn frame, which lies inside the svg's border.
      fromClient: (cx, cy) => {
        const r = svg.querySelector(".waveFrame").getBoundingClientRect();
        return [Math.round(clampTo((cx - r.left) / Math.max(1, r.width) * 100, 0, 100)),
                Math.round(clampTo(100 - (cy - r.top) / Math.max(1, r.height) * 200, -100, 100))];
      },
      w, h,
    };
  }

  function drawShape(i, focus) {
    const box = waveBoxOf(i);
    if (!box || box.classList.contains("hidden")) return;
    const svg = box.querySelector("svg");
    const s = shapeOf(i), p = s.points, n = p.length;
    const sel = S.shapeSelected[i] = clampTo(S.shapeSelected[i] || 0, 0, Math.max(0, n - 1));
    if (!focus && svg.contains(document.activeElement)) {
      const a = document.activeElement.dataset;
      focus = a.point !== undefined ? { point: Number(a.point) } : (a.seg !== undefined ? { seg: a.seg, ctrl: a.ctrl } : null);
    }
    const f = waveFrame(svg);
    svg.textContent = "";
    el("line", { x1: f.px(0), y1: f.py(0), x2: f.px(100), y2: f.py(0), class: "waveAxis" }, svg);
    el("rect", { x: f.px(0), y: f.py(100), width: f.px(100) - f.px(0), height: f.py(-100) - f.py(100), class: "waveFrame" }, svg);
    // Before the first point and after the last the synthesizer holds their values; with fewer
    // than two points it plays silence.
    const at = (q) => f.px(q[0]) + "," + f.py(q[1]);
    let d;
    if (n < 2) d = "M" + f.px(0) + "," + f.py(0) + " H" + f.px(100);
    else {
      d = "M" + f.px(0) + "," + f.py(p[0][1]) + " L" + at(p[0]);
      for (let k = 0; k < n - 1; k++) {
        const t = s.types[k];
        d += t === 1 ? " Q" + at(s.ctrlA[k]) + " " + at(p[k + 1])
           : t === 2 ? " C" + at(s.ctrlA[k]) + " " + at(s.ctrlB[k]) + " " + at(p[k + 1])
           : " L" + at(p[k + 1]);
      }
      d += " H" + f.px(100);
    }
    el("path", { d, class: "waveCurve" }, svg);
    for (let k = 0; k < n - 1; k++) {
      if (!s.types[k]) continue;
      const handles = s.types[k] === 2 ? [["A", s.ctrlA[k], p[k]], ["B", s.ctrlB[k], p[k + 1]]] : [["A", s.ctrlA[k], p[k]], ["A", s.ctrlA[k], p[k + 1]]];
      handles.forEach(([, c, q]) => el("line", { x1: f.px(q[0]), y1: f.py(q[1]), x2: f.px(c[0]), y2: f.py(c[1]), class: "waveArm" }, svg));
      (s.types[k] === 2 ? ["A", "B"] : ["A"]).forEach((which) => {
        const c = which === "A" ? s.ctrlA[k] : s.ctrlB[k];
        const h = el("rect", { x: f.px(c[0]) - 4, y: f.py(c[1]) - 4, width: 8, height: 8, class: "waveCtrl", tabindex: 0,
                               "aria-label": "Control " + which + " of segment " + (k + 1) + ": " + Math.round(c[0]) + " %, " + Math.round(c[1]) + " %" }, svg);
        h.dataset.seg = k; h.dataset.ctrl = which;
      });
    }
    p.forEach((q, k) => {
      const c = el("circle", { cx: f.px(q[0]), cy: f.py(q[1]), r: 5, class: "wavePoint" + (k === sel ? " selected" : ""), tabindex: 0,
                               "aria-label": "Point " + (k + 1) + ": " + Math.round(q[0]) + " %, " + Math.round(q[1]) + " %" }, svg);
      c.dataset.point = k;
    });

    const field = (name) => box.querySelector('[data-wave="' + name + '"]');
    const has = n > 0;
    if (document.activeElement !== field("x")) field("x").value = has ? +p[sel][0].toFixed(2) : "";
    if (document.activeElement !== field("y")) field("y").value = has ? +p[sel][1].toFixed(2) : "";
    field("x").disabled = field("y").disabled = field("remove").disabled = !has;
    field("kind").value = String(sel < n - 1 ? s.types[sel] : 0);
    field("kind").disabled = sel >= n - 1;
    field("add").disabled = n >= maxShapePoints;
    if (focus) {
      const target = focus.point !== undefined ? svg.querySelector('[data-point="' + focus.point + '"]')
                                               : svg.querySelector('[data-seg="' + focus.seg + '"][data-ctrl="' + focus.ctrl + '"]');
      if (target) target.focus();
    }
  }

  function startWaveDrag(e, i, svg) {
    if (e.button !== 0) return;
    e.preventDefault();
    const f = waveFrame(svg), t = e.target.dataset;
    let grab;
    if (t.point !== undefined) grab = { point: Number(t.point) };
    else if (t.seg !== undefined) grab = { seg: Number(t.seg), ctrl: t.ctrl };
    else {
      const [x, y] = f.fromClient(e.clientX, e.clientY);
      const k = addShapePoint(i, x, y);
      if (k < 0) return;
      grab = { point: k };
    }
    if (grab.point !== undefined) S.shapeSelected[i] = grab.point;
    shapeChanged(i, grab);
    const move = (ev) => {
      const [x, y] = f.fromClient(ev.clientX, ev.clientY);
      if (grab.point !== undefined) moveShapePoint(i, grab.point, x, y); else moveShapeControl(i, grab.seg, grab.ctrl, x, y);
      shapeChanged(i, grab);
    };
    const up = () => { window.removeEventListener("pointermove", move); window.removeEventListener("pointerup", up); };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  function waveKey(e, i) {
    const t = e.target.dataset, step = e.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    const s = shapeOf(i);
    if (moves[e.key] && t.point !== undefined) {
      const k = Number(t.point), q = s.points[k];
      moveShapePoint(i, k, q[0] + moves[e.key][0], q[1] + moves[e.key][1]);
      shapeChanged(i, { point: k });
    } else if (moves[e.key] && t.seg !== undefined) {
      const c = t.ctrl === "B" ? s.ctrlB[t.seg] : s.ctrlA[t.seg];
      moveShapeControl(i, Number(t.seg), t.ctrl, c[0] + moves[e.key][0], c[1] + moves[e.key][1]);
      shapeChanged(i, { seg: t.seg, ctrl: t.ctrl });
    } else if ((e.key === "Delete" || e.key === "Backspace") && t.point !== undefined) {
      removeShapePoint(i, Number(t.point));
      shapeChanged(i, { point: S.shapeSelected[i] });
    } else return;
    e.preventDefault();
  }

  function showDrawnWave(i) {
    const box = waveBoxOf(i);
    if (!box) return;
    const drawn = isDrawn(i);
    box.classList.toggle("hidden", !drawn);
    if (drawn) drawShape(i);
  }

  //==============================================================================
  // Presets and banks.
  function renderPresets() {
    const p = S.presets;
    const bank = $("bankSelect");
    bank.textContent = "";
    bank.append(new Option("All banks", ""));
    (p.banks || []).forEach((b) => bank.append(new Option(b.name, String(b.id))));
    if (![...bank.options].some((o) => o.value === S.bankFilter)) S.bankFilter = "";
    bank.value = S.bankFilter;

    const select = $("presetSelect");
    select.textContent = "";
    const shown = (p.presets || []).filter((x) => S.bankFilter === "" || String(x.bankId) === S.bankFilter);
    if (!shown.some((x) => x.id === p.currentPresetId)) select.append(new Option(p.currentPresetId > 0 ? "(other bank)" : "(unsaved)", ""));
    shown.forEach((x) => select.append(new Option(x.name, String(x.id))));
    select.value = shown.some((x) => x.id === p.currentPresetId) ? String(p.currentPresetId) : "";
    const has = p.currentPresetId > 0;
    ["presetDuplicate", "presetRename", "presetDelete"].forEach((id) => { $(id).disabled = !has; });
    ["bankRename", "bankDelete"].forEach((id) => { $(id).disabled = S.bankFilter === ""; });
  }

  function currentPreset() {
    return (S.presets.presets || []).find((x) => x.id === S.presets.currentPresetId);
  }

  function bankArg() {
    return S.bankFilter === "" ? {} : { bankId: Number(S.bankFilter) };
  }

  // A small in-page dialog: resolves with the text, or null when cancelled.
  function ask(title, value, withInput) {
    return new Promise((resolve) => {
      const dialog = $("dialog"), input = $("dialogInput"), form = $("dialogForm");
      const before = document.activeElement;
      $("dialogTitle").textContent = title;
      input.value = value || "";
      input.classList.toggle("hidden", withInput === false);
      dialog.classList.remove("hidden");
      (withInput === false ? $("dialogOk") : input).focus();
      input.select();
      function done(result) {
        dialog.classList.add("hidden");
        form.onsubmit = null; $("dialogCancel").onclick = null; dialog.onkeydown = null;
        if (before && before.focus) before.focus();
        resolve(result);
      }
      form.onsubmit = (e) => { e.preventDefault(); done(input.value); };
      $("dialogCancel").onclick = () => done(null);
      dialog.onkeydown = (e) => { if (e.key === "Escape") done(null); };
    });
  }
  const confirmAsk = (title) => ask(title, "", false).then((r) => r !== null);

  $("bankSelect").addEventListener("change", () => { S.bankFilter = $("bankSelect").value; renderPresets(); });
  $("presetSelect").addEventListener("change", () => {
    const id = Number($("presetSelect").value);
    if (id > 0) lx.send("presetLoad", { presetId: id });
  });
  // Factory presets stay as they came: the synthesizer refuses to save over one.
  const isFactoryPreset = (p) => !!p && p.author === "Factory";

  // Asks for a preset's name until it is one no preset has, or the person agrees to replace a
  // preset of their own; a factory preset's name is asked again. Null when cancelled.
  async function askPresetName(title, initial) {
    for (;;) {
      const name = await ask(title, initial);
      if (name === null) return null;
      const taken = (S.presets.presets || []).find((x) => x.name === name.trim());
      if (!taken) return name;
      if (isFactoryPreset(taken)) {
        title = "\u201c" + taken.name + "\u201d is a factory preset: choose another name";
        initial = taken.name + " 2";
      } else if (await confirmAsk("Replace the preset \u201c" + taken.name + "\u201d?")) {
        return name;
      }
    }
  }

  // Tells what a save did, and shows the preset's bank if another bank is shown.
  function confirmSaved(presetId, verb) {
    const preset = (S.presets.presets || []).find((x) => x.id === presetId);
    if (!preset) return;
    const bank = (S.presets.banks || []).find((b) => b.id === preset.bankId);
    if (S.bankFilter !== "" && S.bankFilter !== String(preset.bankId)) { S.bankFilter = String(preset.bankId); renderPresets(); }
    $("status").className = "";
    $("status").textContent = verb + " \u201c" + preset.name + "\u201d" + (bank ? " in bank \u201c" + bank.name + "\u201d" : "");
  }

  async function saveAsNewPreset(title, initial) {
    const name = await askPresetName(title, initial);
    if (name === null) return;
    const data = await lx.send("presetSave", Object.assign({ name }, bankArg()));
    if (data) confirmSaved(data.presetId, "Saved");
  }

  $("presetNew").addEventListener("click", async () => {
    const name = await askPresetName("Name of the new preset", "New Preset");
    if (name === null) return;
    const data = await lx.send("presetNew", Object.assign({ name }, bankArg()));
    if (data) confirmSaved(data.presetId, "Made");
  });
  $("presetSaveAs").addEventListener("click", () => {
    const cur = currentPreset();
    saveAsNewPreset("Save as a new preset", cur ? cur.name + " 2" : "Untitled");
  });
  $("presetSave").addEventListener("click", async () => {
    const cur = currentPreset();
    if (isFactoryPreset(cur)) return saveAsNewPreset("Factory presets stay as they came: save a copy as", cur.name + " Copy");
    if (!cur) return saveAsNewPreset("Save as a new preset", "Untitled");
    if (await lx.send("presetSaveOverwrite", { presetId: cur.id })) confirmSaved(cur.id, "Saved");
  });
  $("presetRestoreFactory").addEventListener("click", async () => {
    if (!(await confirmAsk("Write the factory presets again as they came? Your own presets and the sound playing stay."))) return;
    const data = await lx.send("presetRestoreFactory");
    if (data) { $("status").className = ""; $("status").textContent = "Factory presets restored"; }
  });
  $("presetDuplicate").addEventListener("click", () => lx.send("presetDuplicate", { presetId: S.presets.currentPresetId }));
  $("presetRename").addEventListener("click", async () => {
    const cur = currentPreset();
    const name = await ask("Rename the preset", cur ? cur.name : "");
    if (name !== null) lx.send("presetRename", { presetId: S.presets.currentPresetId, newName: name });
  });
  $("presetDelete").addEventListener("click", async () => {
    const cur = currentPreset();
    if (await confirmAsk("Delete the preset \u201c" + (cur ? cur.name : "") + "\u201d?"))
      lx.send("presetDelete", { presetId: S.presets.currentPresetId });
  });
  $("bankNew").addEventListener("click", async () => {
    const name = await ask("Name of the new bank", "New Bank");
    if (name === null) return;
    const data = await lx.send("bankCreate", { name });
    if (data && data.bankId > 0) { S.bankFilter = String(data.bankId); renderPresets(); }
  });
  $("bankRename").addEventListener("click", async () => {
    const bank = (S.presets.banks || []).find((b) => String(b.id) === S.bankFilter);
    const name = await ask("Rename the bank", bank ? bank.name : "");
    if (name !== null) lx.send("bankRename", { bankId: Number(S.bankFilter), newName: name });
  });
  $("bankDelete").addEventListener("click", async () => {
    if (await confirmAsk("Delete this bank? Its presets stay, without a bank."))
      lx.send("bankDelete", { bankId: Number(S.bankFilter) });
  });

  $("undo").addEventListener("click", () => lx.send("undo"));
  $("redo").addEventListener("click", () => lx.send("redo"));
  document.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.target.matches("input[type=text], input[type=number]")) return;
    const k = e.key.toLowerCase();
    if (k === "z" && !e.shiftKey) { e.preventDefault(); lx.send("undo"); }
    else if (k === "y" || (k === "z" && e.shiftKey)) { e.preventDefault(); lx.send("redo"); }
  });

  //==============================================================================
  // The graph: oscillators, chain nodes, the master output, modulation and MIDI nodes.
  function chainNodeId(o, k) { return "chain-" + o + "-" + k; }
  function parseChainId(id) {
    const m = /^chain-(\d+)-(\d+)$/.exec(id);
    return m ? { osc: Number(m[1]), node: Number(m[2]) } : null;
  }

  function graphNodes() {
    const nodes = [];
    for (let i = 0; i < numOsc; i++) {
      const used = i < S.visibleOscCount || S.graph.edges.some((e) => e.fromId === "osc-" + i);
      if (used) nodes.push({ id: "osc-" + i, kind: "osc", title: oscillatorName(i), sub: "Oscillator",
                             enabled: S.params["osc_" + (i + 1) + "_enabled"] === 1, row: i, col: 0 });
    }
    S.chains.forEach((chain, o) => {
      (chain && chain.nodes || []).forEach((n, k) => {
        const names = S.graph.chainNodeNames && S.graph.chainNodeNames[o];
        nodes.push({ id: chainNodeId(o, k), kind: "chain", title: (names && names[k]) || n.type, sub: "OSC " + (o + 1) + " \u00b7 " + n.type,
                     enabled: n.enabled, row: o, col: k + 1, node: n, osc: o, index: k });
      });
    });
    (S.graph.modulationNodes || []).forEach((m, j) => nodes.push({ id: m.id, kind: "mod", title: m.name || "Modulation", sub: "Modulation", enabled: m.enabled, row: numOsc + j, col: 0, mod: m }));
    (S.graph.midiNodes || []).forEach((m, j) => nodes.push({ id: m.id, kind: "midi", title: "MIDI", sub: LX_MIDI_NODE.describe(m), enabled: m.enabled, row: numOsc + j, col: 1 }));
    const maxCol = nodes.reduce((c, n) => Math.max(c, n.col), 0);
    nodes.push({ id: "master-out", kind: "master", title: "Master Out", sub: "Output", enabled: true, row: 0, col: maxCol + 1, inputOnly: true });
    const placed = nodes.filter((n) => S.graph.nodePositions[n.id]);
    placed.forEach((n) => { n.x = S.graph.nodePositions[n.id].x; n.y = S.graph.nodePositions[n.id].y; });
    // A node with no stored place takes its grid spot, or the first free one below it: a box
    // drawn over another would hide a node a person must see to select and wire.
    nodes.filter((n) => !S.graph.nodePositions[n.id]).forEach((n) => {
      Object.assign(n, freeSpot({ x: 40 + n.col * 210, y: 40 + n.row * 80 }, placed));
      placed.push(n);
    });
    return nodes;
  }

  function freeSpot(at, nodes) {
    let y = at.y;
    while (nodes.some((b) => Math.abs(b.x - at.x) < nodeW && Math.abs(b.y - y) < nodeH)) y += 80;
    return { x: at.x, y };
  }

  let currentNodes = [];

  function el(name, attrs, parent) {
    const e = document.createElementNS(svgNs, name);
    Object.keys(attrs || {}).forEach((k) => e.setAttribute(k, attrs[k]));
    if (parent) parent.append(e);
    return e;
  }

  function renderGraph() {
    currentNodes = graphNodes();
    const byId = {};
    currentNodes.forEach((n) => { byId[n.id] = n; });
    // A chain node no audio connection reaches or leaves plays nothing: it says so, and is drawn
    // clear of the wires, so it never looks wired in.
    const linked = new Set();
    (S.graph.edges || []).filter(isAudioEdge).forEach((e) => { linked.add(e.fromId); linked.add(e.toId); });
    currentNodes.forEach((n) => {
      if (n.kind !== "chain" || linked.has(n.id)) return;
      n.unconnected = true;
      n.sub = "Not connected";
      for (let k = 0; k < 12 && liesOnAWire(n, byId); k++) n.y += nodeH + 16;
    });
    const svg = $("graph"), edgesG = $("graphEdges"), nodesG = $("graphNodes");
    edgesG.textContent = ""; nodesG.textContent = "";

    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    currentNodes.forEach((n) => { minX = Math.min(minX, n.x); minY = Math.min(minY, n.y); maxX = Math.max(maxX, n.x + nodeW); maxY = Math.max(maxY, n.y + nodeH); });
    (S.graph.activeGroups || []).forEach((g) => { minX = Math.min(minX, g.bx); minY = Math.min(minY, g.by); maxX = Math.max(maxX, g.bx + g.bw); maxY = Math.max(maxY, g.by + g.bh); });
    if (!isFinite(minX)) { minX = minY = 0; maxX = 400; maxY = 200; }
    const pad = 30;
    svg.setAttribute("viewBox", [minX - pad, minY - pad, Math.max(300, maxX - minX + 2 * pad), Math.max(150, maxY - minY + 2 * pad)].join(" "));

    // Node groups: a labelled frame behind their members.
    const groupsG = $("graphGroups");
    groupsG.textContent = "";
    (S.graph.activeGroups || []).forEach((g) => {
      el("rect", { x: g.bx, y: g.by, width: Math.max(0, g.bw), height: Math.max(0, g.bh), class: "group" }, groupsG);
      const label = el("text", { x: g.bx + 8, y: g.by + 16, class: "groupName" }, groupsG);
      label.textContent = g.name || "Group";
    });

    (S.graph.edges || []).forEach((e) => {
      const a = byId[e.fromId], b = byId[e.toId];
      if (!a || !b) return;
      const x1 = a.x + nodeW, y1 = a.y + nodeH / 2, x2 = b.x, y2 = b.y + nodeH / 2;
      const dx = Math.max(40, Math.abs(x2 - x1) / 2);
      const path = el("path", { d: `M${x1},${y1} C${x1 + dx},${y1} ${x2 - dx},${y2} ${x2},${y2}`,
                                class: "edge" + (e.toParamIdx >= 0 || e.toHandle ? " mod" : "") + (e.fromId.startsWith("midi-") ? " midi" : "") + (S.selectedEdge === e.id ? " selected" : "") }, edgesG);
      path.dataset.edge = e.id;
      path.addEventListener("pointerdown", (ev) => { ev.stopPropagation(); selectEdge(e.id); });
    });

    currentNodes.forEach((n) => {
      const g = el("g", { class: "node " + n.kind + (S.selected === n.id ? " selected" : "") + (n.enabled ? "" : " disabled") + (n.unconnected ? " unconnected" : "")
                              + (S.picked.size > 1 && S.picked.has(n.id) ? " picked" : ""),
                          transform: `translate(${n.x},${n.y})`, tabindex: 0, role: "button", "aria-label": n.title + ", " + n.sub }, nodesG);
      g.dataset.node = n.id;
      el("rect", { width: nodeW, height: nodeH }, g);
      const t = el("text", { x: 10, y: 18 }, g); t.textContent = n.title.length > 20 ? n.title.slice(0, 19) + "\u2026" : n.title;
      const s = el("text", { x: 10, y: 35, style: "font-size:10px;fill:#667085" }, g); s.textContent = n.sub;
      if (n.kind !== "osc" && n.kind !== "mod" && n.kind !== "midi") el("circle", { class: "port in", cx: 0, cy: nodeH / 2, r: 6 }, g);
      if (!n.inputOnly) {
        const out = el("circle", { class: "port out", cx: nodeW, cy: nodeH / 2, r: 6 }, g);
        out.addEventListener("pointerdown", (ev) => startWire(ev, n));
      }
      g.addEventListener("pointerdown", (ev) => startMove(ev, n, g));
      g.addEventListener("focus", () => { if (S.selected !== n.id) selectNode(n.id, false); });
      g.addEventListener("keydown", (ev) => nodeKey(ev, n));
    });
    renderConnectRow();
  }

  function svgPoint(ev) {
    const svg = $("graph");
    const pt = svg.createSVGPoint();
    pt.x = ev.clientX; pt.y = ev.clientY;
    return pt.matrixTransform(svg.getScreenCTM().inverse());
  }

  function placeNode(id, x, y) {
    S.graph.nodePositions[id] = { x, y };
    return lx.send("graphSetNodePosition", { nodeId: id, x, y });
  }

  function startMove(ev, n, g) {
    if (ev.button !== 0) return;
    ev.preventDefault();
    if (ev.shiftKey) { togglePick(n.id); return; }
    S.gathering = false;
    selectNode(n.id, false);
    const start = svgPoint(ev), ox = n.x, oy = n.y;
    let moved = false;
    const move = (e) => {
      const p = svgPoint(e);
      n.x = ox + p.x - start.x; n.y = oy + p.y - start.y;
      moved = moved || Math.abs(p.x - start.x) + Math.abs(p.y - start.y) > 2;
      g.setAttribute("transform", `translate(${n.x},${n.y})`);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (moved) { placeNode(n.id, Math.round(n.x), Math.round(n.y)); renderGraph(); }
      const again = document.querySelector(`[data-node="${n.id}"]`);
      if (again) again.focus();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  function startWire(ev, n) {
    ev.stopPropagation(); ev.preventDefault();
    const wire = $("dragWire");
    const x1 = n.x + nodeW, y1 = n.y + nodeH / 2;
    wire.setAttribute("x1", x1); wire.setAttribute("y1", y1); wire.setAttribute("x2", x1); wire.setAttribute("y2", y1);
    wire.setAttribute("visibility", "visible");
    const move = (e) => { const p = svgPoint(e); wire.setAttribute("x2", p.x); wire.setAttribute("y2", p.y); };
    const up = (e) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      wire.setAttribute("visibility", "hidden");
      const target = document.elementFromPoint(e.clientX, e.clientY);
      const g = target && target.closest && target.closest("[data-node]");
      if (g && g.dataset.node !== n.id) connect(n.id, g.dataset.node);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  function connect(fromId, toId) {
    const edge = { fromId, fromPort: 0, toId, toPort: 0 };
    if (fromId.startsWith("mod-")) edge.toParamIdx = Number($("connectParam").value || 0);
    return lx.send("graphAddEdge", edge);
  }

  function nodeKey(ev, n) {
    const step = ev.shiftKey ? 50 : 10;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[ev.key]) {
      ev.preventDefault();
      placeNode(n.id, n.x + moves[ev.key][0], n.y + moves[ev.key][1]);
      renderGraph();
      const again = document.querySelector(`[data-node="${n.id}"]`);
      if (again) again.focus();
    } else if (ev.key === "Delete" || ev.key === "Backspace") {
      ev.preventDefault();
      removeNode(n.id);
    } else if (ev.key === " " && ev.shiftKey) {
      ev.preventDefault();
      togglePick(n.id);
    } else if (ev.key === "Enter") {
      ev.preventDefault();
      const first = $("nodeForm").querySelector("input, select, button");
      if (first) first.focus();
    }
  }

  function removeNode(id) {
    const c = parseChainId(id);
    if (c) return lx.send("chainRemoveNode", { oscIdx: c.osc, nodeIdx: c.node }).then(() => { if (S.selected === id) selectNode(null); });
    const osc = /^osc-(\d+)$/.exec(id);
    if (osc) return lx.send("oscDelete", { oscIdx: Number(osc[1]) });
    if (id.startsWith("mod-")) return lx.send("modulationDelete", { id });
    if (id.startsWith("midi-")) return lx.send("midiNodeDelete", { id });
    return Promise.resolve();
  }

  function selectNode(id, redraw) {
    S.selected = id;
    S.selectedEdge = null;
    if (!S.gathering) S.picked = new Set(id ? [id] : []);
    renderGroupRow();
    if (redraw !== false) renderGraph();
    else document.querySelectorAll(".node").forEach((g) => {
      g.classList.toggle("selected", g.dataset.node === id);
      g.classList.toggle("picked", S.picked.size > 1 && S.picked.has(g.dataset.node));
    });
    renderNodeForm();
  }

  function selectEdge(id) {
    S.selectedEdge = id;
    renderGraph();
    $("edgeSelect").value = id;
  }

  $("graph").addEventListener("pointerdown", (e) => { if (e.target === $("graph")) { S.selectedEdge = null; S.gathering = false; selectNode(null); } });
  $("graph").addEventListener("keydown", (e) => {
    if ((e.key === "Delete" || e.key === "Backspace") && S.selectedEdge && !e.target.closest("[data-node]")) {
      e.preventDefault();
      lx.send("graphRemoveEdge", { edgeId: S.selectedEdge });
    }
  });

  function nodeLabel(id) {
    const n = currentNodes.find((x) => x.id === id);
    return n ? n.title + (n.kind === "chain" ? " (" + id + ")" : "") : id;
  }

  function renderConnectRow() {
    const from = $("connectFrom"), to = $("connectTo"), edges = $("edgeSelect");
    const keepFrom = from.value, keepTo = to.value;
    from.textContent = ""; to.textContent = ""; edges.textContent = "";
    currentNodes.forEach((n) => { if (!n.inputOnly) from.append(new Option(nodeLabel(n.id), n.id)); });
    if (keepFrom) from.value = keepFrom;
    renderConnectTargets(keepTo);
    (S.graph.edges || []).forEach((e) => edges.append(new Option(nodeLabel(e.fromId) + " \u2192 " + nodeLabel(e.toId), e.id)));
    if (S.selectedEdge) edges.value = S.selectedEdge;
    renderConnectParams();
  }

  // Audio goes to chain nodes and the output; a modulation node drives one parameter of a chain
  // node, of an oscillator (its first six) or of another modulation node (weight and tempo); a MIDI
  // node's notes go to oscillators and to the chain nodes that play notes.
  const noteTakingTypes = ["Harmonizer", "Human Harmony", "Sample Instrument", "Sample Rack"];
  const oscModNames = ["Level", "Pitch", "Fine", "Shape", "Unison", "Warp"];
  const metaModNames = ["Weight", "Tempo"];

  function renderConnectTargets(keep) {
    const from = $("connectFrom").value, to = $("connectTo");
    const modulating = from.startsWith("mod-"), playing = from.startsWith("midi-");
    keep = keep === undefined ? to.value : keep;
    to.textContent = "";
    currentNodes.forEach((n) => {
      const takesAudio = n.kind === "chain" || n.kind === "master";
      const takesModulation = n.kind === "chain" || n.kind === "osc" || (n.kind === "mod" && n.id !== from);
      const takesNotes = n.kind === "osc" || (n.kind === "chain" && noteTakingTypes.includes(n.node.type));
      if (playing ? takesNotes : modulating ? takesModulation : takesAudio) to.append(new Option(nodeLabel(n.id), n.id));
    });
    if (keep && [...to.options].some((o) => o.value === keep)) to.value = keep;
    renderConnectParams();
  }

  function modulationTargetNames(target) {
    if (!target) return [];
    if (target.kind === "osc") return oscModNames;
    if (target.kind === "mod") return metaModNames;
    // By the index a modulation edge names; the values a type does not use are left out.
    const names = [];
    ((target.node && nodeTypeInfo[target.node.type]) || []).forEach((p) => { names[p.index] = p.name; });
    return names;
  }

  function renderConnectParams() {
    const from = $("connectFrom").value, to = $("connectTo").value, select = $("connectParam");
    const names = modulationTargetNames(currentNodes.find((n) => n.id === to));
    const keep = select.value;
    select.textContent = "";
    names.forEach((name, i) => select.append(new Option(name, String(i))));
    if (keep && Number(keep) < select.options.length) select.value = keep;
    $("connectParamLabel").classList.toggle("hidden", !from.startsWith("mod-"));
  }
  $("connectFrom").addEventListener("change", () => renderConnectTargets());
  $("connectTo").addEventListener("change", renderConnectParams);

  $("connect").addEventListener("click", () => { if ($("connectFrom").value && $("connectTo").value) connect($("connectFrom").value, $("connectTo").value); });
  $("edgeSelect").addEventListener("change", () => selectEdge($("edgeSelect").value));
  $("disconnect").addEventListener("click", () => {
    const id = S.selectedEdge || $("edgeSelect").value;
    if (id) lx.send("graphRemoveEdge", { edgeId: id });
  });

  // Adding a node: the chain of the chosen oscillator takes it; a new node sits right of the
  // last one of that chain.
  LX_NODE_TYPES.forEach((t, id) => $("addType").append(new Option(t[0], String(id))));
  for (let i = 0; i < numOsc; i++) $("addOsc").append(new Option("OSC " + (i + 1), String(i)));

  // Taken from the state rather than from what was last drawn: a node added a moment ago has no
  // box yet, and the next one must not land on it.
  function chainEnd(osc, nodes) {
    const chain = S.chains[osc];
    const count = chain ? chain.nodes.length : 0;
    const last = count > 0 ? chainNodeId(osc, count - 1) : "osc-" + osc;
    const n = nodes.find((x) => x.id === last);
    return n ? { x: n.x + 210, y: n.y } : { x: 250, y: 40 + osc * 80 };
  }

  async function addNode(typeId, osc, place) {
    const nodes = graphNodes();
    const where = freeSpot(place || chainEnd(osc, nodes), nodes);
    if (LX_NODE_TYPES[typeId][0] === "Drums") {
      await lx.call("chainAddDrumsKit", { oscIdx: osc, x: where.x, y: where.y });
      return null;
    }
    const data = await lx.call("chainAddNode", { oscIdx: osc, typeId });
    const id = chainNodeId(osc, data.nodeIdx);
    await placeNode(id, Math.round(where.x), Math.round(where.y));
    // The chain event follows from the bridge's next tick; meanwhile the page shows the node.
    const chain = S.chains[osc] || (S.chains[osc] = { nodeCount: 0, nodes: [] });
    if (chain.nodes.length <= data.nodeIdx) {
      chain.nodes[data.nodeIdx] = { type: LX_NODE_TYPES[typeId][0], typeId, enabled: true, useMixPoint: false, params: [0, 0, 0, 0, 0, 0, 0, 0], mods: [] };
      chain.nodeCount = chain.nodes.length;
    }
    return id;
  }

  $("addNode").addEventListener("click", async () => {
    const osc = Number($("addOsc").value);
    const id = await addNode(Number($("addType").value), osc).catch(() => null);
    if (!id) return;
    await wireAtChainEnd(osc, id).catch(() => null);
    selectNode(id);
  });

  // Plain audio connections: output 0 to input 0, no parameter or named input.
  const isSeriesEdge = (e) => !(e.toParamIdx >= 0) && !e.toHandle && !(e.fromPort > 0) && !(e.toPort > 0);
  const isAudioEdge = (e) => !(e.toParamIdx >= 0) && !e.toHandle && !e.fromId.startsWith("mod-") && !e.fromId.startsWith("midi-");

  // The last node of an oscillator's signal path: from the oscillator along plain connections
  // through the nodes of its own chain (`except` left out).
  function chainTail(osc, except) {
    let at = "osc-" + osc;
    const seen = new Set([at]);
    for (;;) {
      const next = (S.graph.edges || []).find((e) => {
        const c = parseChainId(e.toId);
        return isSeriesEdge(e) && e.fromId === at && e.toId !== except && !seen.has(e.toId) && c && c.osc === osc;
      });
      if (!next) return at;
      at = next.toId;
      seen.add(at);
    }
  }

  // A node added to a chain goes into its signal path at the end, as the native editor's "+ Add"
  // puts it: it takes over what the path's last node fed, and that node feeds it.
  async function wireAtChainEnd(osc, id) {
    const tail = chainTail(osc, id);
    const onward = (S.graph.edges || []).filter((e) => isSeriesEdge(e) && e.fromId === tail && e.toId !== id);
    for (const e of onward) {
      await lx.call("graphRemoveEdge", { edgeId: e.id });
      await lx.call("graphAddEdge", { fromId: id, fromPort: 0, toId: e.toId, toPort: 0 });
    }
    await lx.call("graphAddEdge", { fromId: tail, fromPort: 0, toId: id, toPort: 0 });
  }

  // Whether a node's box lies on the drawn path of an audio connection it is no part of.
  function liesOnAWire(n, byId) {
    return (S.graph.edges || []).some((e) => {
      const a = byId[e.fromId], b = byId[e.toId];
      if (!a || !b || a === n || b === n || !isAudioEdge(e)) return false;
      const x1 = a.x + nodeW, y1 = a.y + nodeH / 2, x2 = b.x, y2 = b.y + nodeH / 2;
      const dx = Math.max(40, Math.abs(x2 - x1) / 2);
      for (let k = 0; k <= 24; k++) {
        const t = k / 24, u = 1 - t;
        const x = u * u * u * x1 + 3 * u * u * t * (x1 + dx) + 3 * u * t * t * (x2 - dx) + t * t * t * x2;
        const y = u * u * u * y1 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y2;
        if (x > n.x - 8 && x < n.x + nodeW + 8 && y > n.y - 8 && y < n.y + nodeH + 8) return true;
      }
      return false;
    });
  }

  // Puts a new node on the selected connection: from -> new -> to.
  async function insertOnEdge(edgeId, typeId) {
    const e = (S.graph.edges || []).find((x) => x.id === edgeId);
    if (!e) throw new Error("no connection selected");
    const fromOsc = /^osc-(\d+)$/.exec(e.fromId), fromChain = parseChainId(e.fromId);
    const osc = fromOsc ? Number(fromOsc[1]) : fromChain ? fromChain.osc : Number($("addOsc").value);
    const a = currentNodes.find((x) => x.id === e.fromId), b = currentNodes.find((x) => x.id === e.toId);
    const place = a && b ? { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 + 70 } : null;
    const id = await addNode(typeId, osc, place);
    if (!id) return null;
    await lx.call("graphRemoveEdge", { edgeId });
    await lx.call("graphAddEdge", { fromId: e.fromId, fromPort: e.fromPort || 0, toId: id, toPort: 0 });
    await lx.call("graphAddEdge", { fromId: id, fromPort: 0, toId: e.toId, toPort: e.toPort || 0 });
    selectNode(id);
    return id;
  }

  $("insertNode").addEventListener("click", () => {
    const edgeId = S.selectedEdge || $("edgeSelect").value;
    insertOnEdge(edgeId, Number($("addType").value)).catch((e) => lx.report(e.message));
  });
  $("addMod").addEventListener("click", () => lx.send("modulationCreate"));
  $("addMidi").addEventListener("click", async () => {
    const data = await lx.send("midiNodeCreate");
    if (data && data.id) selectNode(data.id);
  });

  //==============================================================================
  // Node groups: Shift+click (or Shift+Space on a node) gathers nodes, starting from the selected
  // one; while gathering, moving the focus to another node leaves the gathered ones as they are and a
  // plain click ends it. The gathered oscillators, chain nodes and modulation nodes are saved as a
  // group with the connections among them, framed where they stand, and a saved group is inserted
  // as new nodes in a frame of their own.
  const groupKinds = { osc: "osc", chain: "chain", mod: "modulation" };

  function togglePick(id) {
    const starting = !S.gathering;
    S.gathering = true;
    if (starting) S.picked = new Set(S.selected ? [S.selected] : []);
    if (!(starting && S.picked.has(id))) { if (S.picked.has(id)) S.picked.delete(id); else S.picked.add(id); }
    renderGraph();
    renderGroupRow();
    const again = document.querySelector(`[data-node="${id}"]`);
    if (again) again.focus();
  }

  function gathered() {
    return [...S.picked].map((id) => currentNodes.find((n) => n.id === id)).filter((n) => n && groupKinds[n.kind]);
  }

  function renderGroupRow() {
    const select = $("groupSelect"), keep = select.value || S.groupChoice;
    select.textContent = "";
    (S.graph.groupDefinitions || []).forEach((g) => select.append(new Option(g.name, g.id)));
    if (keep && [...select.options].some((o) => o.value === keep)) select.value = keep;
    const count = gathered().length;
    $("groupSave").disabled = count === 0;
    $("groupInsert").disabled = $("groupDelete").disabled = !select.value;
    $("groupPicked").textContent = count > 1 ? count + " nodes gathered" : "Shift+click or Shift+Space gathers nodes";
  }

  // The placed groups' frames go back whole, with one more.
  function frameGroup(name, bx, by, bw, bh, memberNodeIds) {
    const groups = (S.graph.activeGroups || []).map((g) => ({ id: g.id, name: g.name, bx: g.bx, by: g.by, bw: g.bw, bh: g.bh, memberNodeIds: g.memberNodeIds || [] }));
    groups.push({ id: "group-" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8), name, bx, by, bw, bh, memberNodeIds });
    return lx.send("groupSetActive", { groups });
  }

  async function saveGroup() {
    const members = gathered();
    if (!members.length) return null;
    const name = await ask("Name of the new group", "Group " + ((S.graph.groupDefinitions || []).length + 1));
    if (name === null) return null;
    const pad = 20, head = 24;
    const ox = Math.min(...members.map((n) => n.x)) - pad, oy = Math.min(...members.map((n) => n.y)) - pad - head;
    const bw = Math.max(...members.map((n) => n.x + nodeW)) + pad - ox, bh = Math.max(...members.map((n) => n.y + nodeH)) + pad - oy;
    const ids = new Set(members.map((n) => n.id));
    const edges = (S.graph.edges || []).filter((e) => ids.has(e.fromId) && ids.has(e.toId)).map((e) => {
      const edge = { fromLocalId: e.fromId, toLocalId: e.toId, fromPort: e.fromPort || 0, toPort: e.toPort || 0 };
      if (e.toParamIdx >= 0) edge.toParamIdx = e.toParamIdx;
      return edge;
    });
    const data = await lx.send("groupSave", { name, boundsW: bw, boundsH: bh, edges,
                                             members: members.map((n) => ({ kind: groupKinds[n.kind], localId: n.id, nodeId: n.id, dx: n.x - ox, dy: n.y - oy })) });
    if (!data || !data.groupId) return null;
    S.groupChoice = data.groupId;
    await frameGroup(name, ox, oy, bw, bh, [...ids]);
    return data.groupId;
  }

  // A copy goes below everything the graph shows, into the chain chosen beside "Add node" when
  // it brings no oscillator of its own.
  async function insertGroup(groupId) {
    const def = (S.graph.groupDefinitions || []).find((g) => g.id === groupId);
    if (!def) return null;
    let bottom = currentNodes.reduce((m, n) => Math.max(m, n.y + nodeH), 0);
    (S.graph.activeGroups || []).forEach((g) => { bottom = Math.max(bottom, g.by + g.bh); });
    const anchorX = Math.min(...currentNodes.map((n) => n.x)), anchorY = bottom + 30;
    // A group's oscillators go to oscillators that are switched off. One the graph does not show
    // (past the visible count, unconnected) plays nowhere, so up to one per member is switched off.
    const unseen = [];
    for (let i = S.visibleOscCount; i < numOsc && unseen.length < (def.memberCount || 0); i++)
      if (S.params["osc_" + (i + 1) + "_enabled"] !== 0 && !S.graph.edges.some((e) => e.fromId === "osc-" + i || e.toId === "osc-" + i)) unseen.push(i);
    for (const i of unseen) await lx.call("oscSetEnabled", { oscIdx: i, enabled: false });
    const data = await lx.send("groupInsert", { groupId, oscIdx: Number($("addOsc").value), anchorX, anchorY });
    if (!data) return null;
    await frameGroup(def.name, anchorX, anchorY, data.boundsW, data.boundsH, data.insertedNodeIds);
    S.picked = new Set(data.insertedNodeIds);
    S.gathering = true;
    renderGraph();
    renderGroupRow();
    return data.insertedNodeIds;
  }

  $("groupSelect").addEventListener("change", () => { S.groupChoice = $("groupSelect").value; renderGroupRow(); });
  $("groupSave").addEventListener("click", () => saveGroup());
  $("groupInsert").addEventListener("click", () => insertGroup($("groupSelect").value));
  $("groupDelete").addEventListener("click", async () => {
    const option = $("groupSelect").selectedOptions[0];
    if (option && await confirmAsk("Delete the group \u201c" + option.text + "\u201d? Placed copies stay."))
      lx.send("groupDelete", { groupId: option.value });
  });

  //==============================================================================
  // The selected node's settings, generated from its JSON.
  function selectedChainNode() {
    const c = S.selected && parseChainId(S.selected);
    const chain = c && S.chains[c.osc];
    return c && chain && chain.nodes[c.node] ? { c, node: chain.nodes[c.node] } : null;
  }

  function numberField(labelText, value, onChange, opts) {
    opts = opts || {};
    const row = document.createElement("div");
    row.className = "param";
    const label = document.createElement("label");
    label.textContent = labelText;
    label.title = labelText;
    const id = "f-" + Math.random().toString(36).slice(2);
    const output = document.createElement("output");
    let input;
    if (opts.integer && opts.min !== undefined && opts.max !== undefined) {
      input = document.createElement("input");
      input.type = "range";
      input.min = opts.min; input.max = opts.max; input.step = 1;
      input.value = value;
      const show = (v) => { output.textContent = String(v); input.setAttribute("aria-valuetext", output.textContent); };
      show(value);
      input.addEventListener("input", () => { const v = Math.round(parseFloat(input.value)); show(v); onChange(v); });
    } else if (opts.min !== undefined && opts.max !== undefined) {
      input = document.createElement("input");
      input.type = "range";
      // A described value moves by its own skew; an undescribed frequency by octaves.
      const log = !opts.skew && opts.unit === "Hz" && opts.min > 0;
      const skew = opts.skew || 1;
      const toPos = (v) => (log ? Math.log(v / opts.min) / Math.log(opts.max / opts.min)
                                : Math.pow(Math.min(1, Math.max(0, (v - opts.min) / (opts.max - opts.min))), skew));
      const fromPos = (p) => (log ? opts.min * Math.pow(opts.max / opts.min, p) : opts.min + Math.pow(p, 1 / skew) * (opts.max - opts.min));
      // Fine steps: along a skewed range a thousandth of the travel can be hertz apart.
      input.min = 0; input.max = 1; input.step = 0.0001;
      input.value = toPos(value);
      const show = (v) => { output.textContent = formatValue(v, opts.unit, opts.min, opts.max); input.setAttribute("aria-valuetext", output.textContent); };
      show(value);
      input.addEventListener("input", () => { const v = fromPos(parseFloat(input.value)); show(v); onChange(v); });
    } else {
      input = document.createElement("input");
      input.type = "number";
      input.step = "any";
      input.value = Math.round(value * 1000) / 1000;
      output.textContent = opts.unit || "";
      input.addEventListener("change", () => { const v = parseFloat(input.value); if (isFinite(v)) onChange(v); });
    }
    input.id = id;
    label.htmlFor = id;
    if (opts.readOnly) input.disabled = true;
    row.append(label, input, output);
    return row;
  }

  function checkField(labelText, value, onChange, readOnly) {
    const row = document.createElement("div");
    row.className = "row";
    const input = document.createElement("input");
    input.type = "checkbox";
    input.checked = !!value;
    input.id = "f-" + Math.random().toString(36).slice(2);
    input.disabled = !!readOnly;
    input.addEventListener("change", () => onChange(input.checked));
    const label = document.createElement("label");
    label.htmlFor = input.id;
    label.textContent = labelText;
    row.append(input, label);
    return row;
  }

  const standardKeys = new Set(["type", "typeId", "id", "enabled", "useMixPoint", "params", "mods", "pluginSlotIndex",
                                "sampleRackSlotIndex", "sampleInstrumentSlotIndex", "drumsSlotIndex", "branches"]);

  // A field of a node's settings block, edited through its family's function when the family has
  // one for it (LX_NODE_SETTERS), shown otherwise.
  function blockFields(container, blockKey, block, at, described) {
    const setters = (window.LX_NODE_SETTERS && LX_NODE_SETTERS[blockKey]) || {};
    Object.keys(block).forEach((key) => {
      if (described && described.has(key)) return;
      const value = block[key];
      const setter = setters[key];
      const send = (v) => {
        block[key] = v;
        const args = { oscIdx: at.osc, nodeIdx: at.node };
        args[setter[1]] = v;
        lx.send(setter[0], args);
      };
      const name = fieldName(key);
      const integer = setter && Number.isInteger(setter[2]) && Number.isInteger(setter[3]) && setter[3] - setter[2] <= 16 && Number.isInteger(value);
      if (typeof value === "boolean") container.append(checkField(name, value, send, !setter));
      else if (typeof value === "number") container.append(numberField(name, value, send, setter ? { min: setter[2], max: setter[3], unit: unitOfKey(key), integer } : { readOnly: true, unit: unitOfKey(key) }));
      else if (value && typeof value === "object") {
        const sub = document.createElement("details");
        const summary = document.createElement("summary");
        summary.textContent = key + (Array.isArray(value) ? " (" + value.length + ")" : "");
        const pre = document.createElement("pre");
        pre.textContent = JSON.stringify(value, null, 1).slice(0, 4000);
        sub.append(summary, pre);
        container.append(sub);
      }
    });
  }

  // "thresholdDb" reads "Threshold" (its unit shows beside the value), "linkThreshCeil" "Link thresh ceil".
  function fieldName(key) {
    const bare = unitOfKey(key) ? key.replace(/(Db[LR]?|Hz|Ms|Sec|Pct|Percent|Cents|Semis)$/, "") || key : key;
    const words = bare.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
    return words.charAt(0).toUpperCase() + words.slice(1);
  }

  function unitOfKey(key) {
    if (/Db$|Db[LR]$|Gain$/.test(key)) return "dB";
    if (/Hz$/.test(key)) return "Hz";
    if (/Ms$/.test(key)) return "ms";
    if (/Sec$/.test(key)) return "s";
    if (/Pct$|Percent$/.test(key)) return "%";
    if (/Cents$/.test(key)) return "ct";
    if (/Semis$|St$/.test(key)) return "st";
    return "";
  }

  // A node's values as its type's description names them; `send(index, value)` sets one wherever
  // the type keeps it. Those kept in a settings block (`block` and `key`) show with that block,
  // unless `withBlocks` asks for every value here (a split branch's node has no block form).
  function genericFields(container, node, send, mark, withBlocks) {
    (nodeTypeInfo[node.type] || []).forEach((p) => {
      if (withBlocks || !p.block) container.append(describedField(node, p, send, mark));
    });
  }

  // One described value: a chooser for named choices, a slider over its range otherwise.
  function describedField(node, p, send, mark) {
    const value = p.block ? (node[p.block] || {})[p.key] : (node.params || [])[p.index];
    const set = (v) => {
      if (p.block) node[p.block][p.key] = v; else node.params[p.index] = v;
      send(p.index, v);
    };
    const name = p.name + (mark ? mark(p.index) : "");
    if (p.choices) return choiceField(name, p.choices, Math.round(value - p.min), (k) => set(p.min + k));
    return numberField(name, value, set, { min: p.min, max: p.max, unit: p.unit, skew: p.skew, integer: p.whole });
  }

  function choiceSelect(choices) {
    const select = document.createElement("select");
    choices.forEach((c, k) => select.append(new Option(c, String(k))));
    return select;
  }

  // A row picking one of `choices` by its position; `onChange(position)`.
  function choiceField(labelText, choices, position, onChange) {
    const row = document.createElement("div");
    row.className = "param";
    const label = document.createElement("label");
    label.textContent = labelText;
    const select = choiceSelect(choices);
    select.id = "f-" + Math.random().toString(36).slice(2);
    select.value = String(position);
    label.htmlFor = select.id;
    select.addEventListener("change", () => onChange(Number(select.value)));
    row.append(label, select);
    return row;
  }

  // The described values first, then each settings block as its family's functions edit it at
  // `at` (a chain and a node in it), the block's described values among them; `ownBlocks` draws
  // the blocks that have a form of their own.
  function nodeSettings(form, node, at, send, mark, ownBlocks) {
    const described = nodeTypeInfo[node.type] || [];
    if (described.some((p) => !p.block)) {
      const generic = document.createElement("fieldset");
      const legend = document.createElement("legend");
      legend.textContent = "Parameters";
      generic.append(legend);
      genericFields(generic, node, send, mark);
      form.append(generic);
    }

    const blockKeys = Object.keys(node).filter((key) => !standardKeys.has(key) && node[key] && typeof node[key] === "object");
    blockKeys.forEach((key) => {
      const box = document.createElement("fieldset");
      box.dataset.block = key;
      const lg = document.createElement("legend");
      lg.textContent = node.type + " settings";
      box.append(lg);
      if (ownBlocks && ownBlocks[key]) ownBlocks[key](box, node[key]);
      else {
        const inBlock = described.filter((p) => p.block === key);
        inBlock.forEach((p) => box.append(describedField(node, p, send, mark)));
        blockFields(box, key, node[key], at, new Set(inBlock.map((p) => p.key)));
      }
      form.append(box);
    });
  }

  function renderNodeForm() {
    renderLoadTarget();
    const form = $("nodeForm");
    form.textContent = "";
    const sel = selectedChainNode();
    if (!S.selected) { $("nodeTitle").textContent = "Selected node"; form.innerHTML = '<p class="hint">Select a node in the graph.</p>'; return; }
    $("nodeTitle").textContent = nodeLabel(S.selected);
    if (!sel) {
      const osc = /^osc-(\d+)$/.exec(S.selected);
      if (osc) {
        const card = document.querySelector(`.osc[data-osc="${osc[1]}"]`);
        form.innerHTML = '<p class="hint">The oscillator\u2019s settings are in the Oscillators panel.</p>';
        if (card) card.scrollIntoView({ block: "nearest" });
      } else if (S.selected.startsWith("mod-")) {
        const m = (S.graph.modulationNodes || []).find((x) => x.id === S.selected);
        if (m) modulationForm(form, m);
      } else if (S.selected.startsWith("midi-")) {
        const m = (S.graph.midiNodes || []).find((x) => x.id === S.selected);
        if (m) LX_MIDI_NODE.render(form, m, renderNodeForm, (S.graph.edges || []).some((e) => e.fromId === m.id));
      } else {
        form.innerHTML = '<p class="hint">Nothing to set here.</p>';
      }
      appendRemove(form);
      return;
    }
    const { c, node } = sel;
    const at = { osc: c.osc, node: c.node };
    const nameRow = document.createElement("div");
    nameRow.className = "row";
    const name = document.createElement("input");
    name.type = "text";
    name.setAttribute("aria-label", "Node name");
    name.value = (S.graph.chainNodeNames[c.osc] || [])[c.node] || "";
    name.placeholder = node.type;
    name.addEventListener("change", () => {
      (S.graph.chainNodeNames[c.osc] = S.graph.chainNodeNames[c.osc] || [])[c.node] = name.value;
      lx.send("chainSetNodeName", { oscIdx: c.osc, nodeIdx: c.node, name: name.value });
      renderGraph();
    });
    nameRow.append(name);
    form.append(nameRow);
    form.append(checkField("On", node.enabled, (v) => { node.enabled = v; lx.send("chainSetNodeEnabled", { oscIdx: c.osc, nodeIdx: c.node, enabled: v }); renderGraph(); }));
    form.append(checkField("Mix point", node.useMixPoint, (v) => { node.useMixPoint = v; lx.send("chainSetNodeMixPoint", { oscIdx: c.osc, nodeIdx: c.node, useMixPoint: v }); }));

    nodeSettings(form, node, at, (i, value) => lx.send("chainSetNodeParam", { oscIdx: c.osc, nodeIdx: c.node, paramIdx: i, value }),
                 (i) => (node.mods && node.mods[i] && node.mods[i].enabled ? " \u223f" : ""),
                 node.branches ? { fxSplit: (block, split) => splitForm(block, split, node.branches, { oscIdx: c.osc, nodeIdx: c.node }) } : null);
    if (node.type === "VST3 Plugin") pluginForm(form, node, { oscIdx: c.osc, nodeIdx: c.node });

    const actions = document.createElement("div");
    actions.className = "row";
    const dup = document.createElement("button");
    dup.textContent = "Duplicate";
    dup.addEventListener("click", () => lx.send("chainDuplicateNode", { oscIdx: c.osc, nodeIdx: c.node }));
    actions.append(dup);
    form.append(actions);
    appendRemove(form);
  }

  // A "VST3 Plugin" node's hosted plug-in: the known plug-ins to load one from, and once it is
  // loaded its window, its removal and its parameters (normalised 0..1, as the plug-in takes them).
  function pluginForm(form, node, where) {
    const box = fieldsetOf(form, "Plug-in");
    box.classList.add("plugin");
    const hosted = (S.pluginNodes || []).find((p) => p.nodeUuid === node.id);

    const pickRow = document.createElement("div");
    pickRow.className = "row";
    const pick = keyed(document.createElement("select"), "plugin-pick");
    pick.setAttribute("aria-label", "Known plug-ins");
    const load = keyed(button("Load", "Load the chosen plug-in into this node", () => {
      if (pick.value) lx.send("loadPluginIntoNode", { oscIdx: where.oscIdx, nodeIdx: where.nodeIdx, identifier: pick.value });
    }), "plugin-load");
    const scan = keyed(button("Scan", "Look for VST3 plug-ins in the search folders", () => {
      lx.send("scanVst3").then(() => listKnownPlugins(pick, hosted && hosted.identifier));
    }), "plugin-scan");
    pickRow.append(pick, load, scan);
    box.append(pickRow);
    listKnownPlugins(pick, hosted && hosted.identifier);

    if (!hosted) {
      const hint = document.createElement("p");
      hint.className = "hint";
      hint.textContent = "No plug-in loaded.";
      box.append(hint);
      return;
    }
    const loadedRow = document.createElement("div");
    loadedRow.className = "row";
    const name = document.createElement("span");
    name.className = "plugin-name";
    name.textContent = hosted.displayName + (hosted.ready ? "" : " (loading\u2026)");
    loadedRow.append(name,
                     keyed(button("Open window", "Open the plug-in\u2019s own window", () => lx.send("openPluginEditor", where)), "plugin-open"),
                     keyed(button("Remove plug-in", "Remove the plug-in from this node", () => lx.send("removePluginFromNode", where)), "plugin-remove"));
    box.append(loadedRow);
    if (!hosted.ready) return;

    const params = document.createElement("div");
    params.className = "plugin-params";
    box.append(params);
    // The list this form was drawn from may have been sent just before the plug-in's removal;
    // the list sent after it follows and draws the form again.
    lx.call("getPluginParams", { nodeUuid: node.id }, ["no plugin loaded for that node"]).then((d) => {
      (d.paramInfos || []).forEach((info) => {
        const row = numberField(info.name, info.currentNorm, (v) => {
          lx.send("setPluginParam", { nodeUuid: node.id, paramIdx: info.index, value: v });
        }, { min: 0, max: 1 });
        // The plug-in's own text for its value; while the slider moves, the normalised value.
        const output = row.querySelector("output");
        output.textContent = output.title = (info.currentText + " " + info.label).trim();
        row.querySelector("input").addEventListener("input", (e) => { output.textContent = parseFloat(e.target.value).toFixed(3); });
        const exposed = document.createElement("input");
        exposed.type = "checkbox";
        exposed.checked = !!info.exposed;
        exposed.title = "Offered to the host as one of its knobs";
        exposed.setAttribute("aria-label", "Offer " + info.name + " to the host");
        exposed.addEventListener("change", () => lx.send("setPluginParamExposed", { nodeUuid: node.id, paramIdx: info.index, exposed: exposed.checked }));
        row.append(exposed);
        params.append(row);
      });
    }, () => null);
  }

  // Fills `pick` with the known plug-ins, `current` chosen; while a scan runs the list is read again.
  function listKnownPlugins(pick, current) {
    lx.call("getKnownPlugins").then((d) => {
      if (!pick.isConnected) return;
      const chosen = pick.value || current || "";
      pick.textContent = "";
      (d.plugins || []).forEach((p) => {
        const option = document.createElement("option");
        option.value = p.identifier;
        option.textContent = p.name + (p.manufacturer ? " \u00b7 " + p.manufacturer : "");
        pick.append(option);
      });
      if (!(d.plugins || []).length) pick.append(new Option(d.scanning ? "Scanning\u2026" : "No plug-ins known: scan", ""));
      if (chosen && (d.plugins || []).some((p) => p.identifier === chosen)) pick.value = chosen;
      if (d.scanning) setTimeout(() => listKnownPlugins(pick, current), 500);
    }, () => null);
  }

  function modulationForm(form, m) {
    const curve = m.curve || {};
    form.append(checkField("On", m.enabled, (v) => { m.enabled = v; lx.send("modulationSetEnabled", { id: m.id, enabled: v }); }));
    const sendCurve = () => lx.send("modulationSet", { id: m.id, curve });
    if (typeof curve.intervalMs === "number")
      form.append(numberField("Interval", curve.intervalMs, (v) => { curve.intervalMs = v; sendCurve(); }, { min: 10, max: 10000, unit: "ms" }));
    if (typeof curve.weight === "number")
      form.append(numberField("Depth", curve.weight, (v) => { curve.weight = v; sendCurve(); }, { min: 0, max: 1, unit: "" }));
    if (typeof curve.repeat === "boolean")
      form.append(checkField("Repeat", curve.repeat, (v) => { curve.repeat = v; sendCurve(); }));
    const routes = (S.graph.edges || []).filter((e) => e.fromId === m.id);
    const hint = document.createElement("p");
    hint.className = "hint";
    hint.textContent = routes.length ? "Modulates:" : "Connect its output to a parameter to modulate it.";
    form.append(hint);
    routes.forEach((e) => {
      const row = document.createElement("div");
      row.className = "row";
      const names = modulationTargetNames(currentNodes.find((n) => n.id === e.toId));
      const text = document.createElement("span");
      text.textContent = nodeLabel(e.toId) + " \u00b7 " + (names[e.toParamIdx] || e.toHandle || "parameter " + e.toParamIdx);
      const remove = document.createElement("button");
      remove.textContent = "Disconnect";
      remove.setAttribute("aria-label", "Disconnect " + text.textContent);
      remove.addEventListener("click", () => lx.send("graphRemoveEdge", { edgeId: e.id }));
      row.append(text, remove);
      form.append(row);
    });
  }

  function appendRemove(form) {
    if (S.selected === "master-out") return;
    const remove = document.createElement("button");
    remove.textContent = "Remove node";
    remove.addEventListener("click", () => removeNode(S.selected));
    form.append(remove);
  }

  //==============================================================================
  // The keyboard: mouse, touch, the keys' own focus, or letters while it has focus.
  const lowNote = 48, highNote = 72;
  const isBlack = (n) => [1, 3, 6, 8, 10].includes(n % 12);
  const noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
  const keyViews = {};
  const held = new Set();

  function noteOn(n) {
    if (held.has(n)) return;
    held.add(n);
    showKey(n);
    lx.send("playNote", { note: n, velocity: 100 });
  }
  function noteOff(n) {
    if (!held.has(n)) return;
    held.delete(n);
    showKey(n);
    lx.send("stopNote", { note: n });
  }
  function showKey(n) {
    if (keyViews[n]) keyViews[n].classList.toggle("down", held.has(n) || S.activeNotes.has(n));
  }

  function buildKeyboard() {
    const kb = $("keyboard");
    const whites = [];
    for (let n = lowNote; n <= highNote; n++) if (!isBlack(n)) whites.push(n);
    const w = 100 / whites.length;
    for (let n = lowNote; n <= highNote; n++) {
      const key = document.createElement("button");
      key.className = "key" + (isBlack(n) ? " black" : "");
      key.dataset.note = n;
      const label = noteNames[n % 12] + (Math.floor(n / 12) - 1);
      key.setAttribute("aria-label", label);
      key.tabIndex = -1;
      if (isBlack(n)) {
        const left = whites.indexOf(n - 1);
        key.style.left = `calc(${(left + 1) * w}% - ${w * 0.3}%)`;
        key.style.width = w * 0.6 + "%";
      } else if (n % 12 === 0) {
        const s = document.createElement("span"); s.textContent = label; key.append(s);
      }
      key.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        // The keyboard takes the focus, so the letter keys play after a click as well.
        kb.focus({ preventScroll: true });
        // Keeps the note until the pointer lifts, wherever it goes; a synthetic press has no pointer to hold.
        try { key.setPointerCapture(e.pointerId); } catch (err) { /* nothing to hold */ }
        noteOn(n);
      });
      key.addEventListener("pointerup", () => noteOff(n));
      key.addEventListener("pointercancel", () => noteOff(n));
      key.addEventListener("lostpointercapture", () => noteOff(n));
      keyViews[n] = key;
      kb.append(key);
    }
    const letters = "awsedftgyhujk";
    const letterNote = (e) => { const i = letters.indexOf(e.key.toLowerCase()); return i >= 0 && !e.ctrlKey && !e.metaKey && !e.altKey ? 60 + i : -1; };
    kb.addEventListener("keydown", (e) => { const n = letterNote(e); if (n >= 0) { e.preventDefault(); if (!e.repeat) noteOn(n); } });
    kb.addEventListener("keyup", (e) => { const n = letterNote(e); if (n >= 0) noteOff(n); });
    kb.addEventListener("blur", () => [...held].forEach(noteOff));
  }

  //==============================================================================
  // Output scope and level.
  function drawScope(samples) {
    const canvas = $("scope");
    const w = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio)), h = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const g = canvas.getContext("2d");
    g.fillStyle = "#1d222a"; g.fillRect(0, 0, w, h);
    g.strokeStyle = "#3a4250"; g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
    if (!samples.length) return;
    g.strokeStyle = "#5fd08a"; g.lineWidth = Math.max(1, devicePixelRatio * 1.5); g.beginPath();
    for (let i = 0; i < samples.length; i++) {
      const x = (i / (samples.length - 1)) * w;
      const y = h / 2 - Math.max(-1, Math.min(1, samples[i])) * (h / 2 - 2);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }

  function showLevel(level) {
    const bar = (db) => Math.max(0, Math.min(1, (db + 60) / 66));
    const l = isFinite(level.peakDbL) ? level.peakDbL : -100, r = isFinite(level.peakDbR) ? level.peakDbR : -100;
    $("levelL").style.clipPath = `inset(${(1 - bar(l)) * 100}% 0 0 0)`;
    $("levelR").style.clipPath = `inset(${(1 - bar(r)) * 100}% 0 0 0)`;
    const peak = Math.max(l, r);
    $("levelText").textContent = peak <= -89.9 ? "\u2212\u221e dB" : peak.toFixed(1) + " dB" + (level.clip ? " CLIP" : "");
  }

  //==============================================================================
  // The sample folder.
  function renderBrowserRoot(path) { $("browserRoot").textContent = path || "No sample folder chosen"; }
  $("browserChoose").addEventListener("click", () => lx.send("sampleBrowserChooseRoot"));
  // The folder is read again with the root the synthesizer holds now (a session or host may have set it).
  $("browserRefresh").addEventListener("click", async () => {
    await lx.send("sampleBrowserRefreshTree");
    const root = await lx.send("sampleBrowserGetRoot");
    if (root) { S.browserRoot = root.rootPath; renderBrowserRoot(root.rootPath); }
    return listFolder(S.browserRoot || "");
  });

  S.browserFolder = null;   // { root, path } of the folder listed

  async function listFolder(path) {
    S.browserFolder = { root: S.browserRoot, path };
    const data = await lx.call("sampleBrowserListFolder", { path }).catch(() => null);
    const list = $("browserList");
    list.textContent = "";
    const entries = (data && (data.entries || data.items || data)) || [];
    (Array.isArray(entries) ? entries : []).slice(0, 500).forEach((entry) => {
      const li = document.createElement("li");
      li.tabIndex = 0;
      const isDir = entry.isDir || entry.isFolder || entry.type === "folder";
      li.textContent = (isDir ? "\u{1F4C1} " : "\u266A ") + (entry.name || entry.path);
      const open = () => (isDir ? listFolder(entry.path) : lx.send("sampleBrowserPreviewPlay", { path: entry.path }));
      li.addEventListener("click", open);
      li.addEventListener("keydown", (e) => { if (e.key === "Enter") open(); });
      if (!isDir) {
        const load = button("Load", "Load " + (entry.name || entry.path) + " into the selected node", (e) => { e.stopPropagation(); loadSample(entry.path); });
        load.className = "loadButton";
        load.disabled = !loadTarget();
        li.append(" ", load);
      }
      list.append(li);
    });
  }

  // The selected Sample Rack cell, Sample Instrument or drum piece a browser file loads into.
  const drumPieces = ["Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim"];
  const loadKinds = { "Sample Rack": "rack", "Sample Instrument": "instrument", "Drums": "drums" };
  S.load = { cellIdx: 0, piece: 0, sampleSlot: 0 };

  function loadTarget() {
    const sel = selectedChainNode();
    const kind = sel && loadKinds[sel.node.type];
    return kind ? { kind, oscIdx: sel.c.osc, nodeIdx: sel.c.node } : null;
  }

  function loadChoice(labelText, key, names) {
    const select = document.createElement("select");
    names.forEach((n, i) => select.append(new Option(n, String(i))));
    select.value = String(S.load[key]);
    select.setAttribute("aria-label", labelText);
    select.dataset.load = key;
    select.addEventListener("change", () => { S.load[key] = parseInt(select.value, 10); showSampleWave(); });
    const label = document.createElement("label");
    label.append(labelText + " ", select);
    return label;
  }

  function renderLoadTarget() {
    const row = $("loadTarget");
    row.textContent = "";
    const target = loadTarget();
    document.querySelectorAll("#browserList .loadButton").forEach((b) => { b.disabled = !target; });
    showSampleWave();
    if (!target) { row.innerHTML = '<span class="hint">Select a Sample Rack, Sample Instrument or Drums node to load files into it.</span>'; return; }
    row.append("Into " + nodeLabel(S.selected));
    const count = (n, name) => Array.from({ length: n }, (_, i) => name + " " + (i + 1));
    if (target.kind === "rack") row.append(loadChoice("cell", "cellIdx", count(16, "Cell")));
    if (target.kind === "drums") row.append(loadChoice("piece", "piece", drumPieces), loadChoice("sample", "sampleSlot", count(3, "Sample")));
  }

  // The target's sample drawn from its peaks (a minimum and a maximum per bin, one bin per pixel
  // column) as the synthesizer measures them; an empty target is only named, never asked for.
  S.sampleBanks = { sampleRacks: [], sampleInstruments: [], drums: [] };
  S.sampleWave = null;   // { key, peaks, durationMs } of the drawn sample

  function targetSample(target) {
    const node = selectedChainNode().node;
    const bank = (name, slot) => (S.sampleBanks[name] || []).find((r) => r.slot === slot);
    const at = { oscIdx: target.oscIdx, nodeIdx: target.nodeIdx };
    if (target.kind === "rack") {
      const rack = bank("sampleRacks", node.sampleRackSlotIndex);
      return { what: "Cell " + (S.load.cellIdx + 1), sample: rack && rack.cells[S.load.cellIdx],
               fn: "sampleRackGetWaveform", args: Object.assign(at, { cellIdx: S.load.cellIdx }) };
    }
    if (target.kind === "drums") {
      const kit = bank("drums", node.drumsSlotIndex);
      const piece = kit && kit.pieces[S.load.piece];
      return { what: drumPieces[S.load.piece] + " sample " + (S.load.sampleSlot + 1), sample: piece && piece.samples[S.load.sampleSlot],
               fn: "drumsGetWaveform", args: Object.assign(at, { piece: S.load.piece, sampleSlot: S.load.sampleSlot }) };
    }
    return { what: "The instrument", sample: bank("sampleInstruments", node.sampleInstrumentSlotIndex), fn: "sampleInstrumentGetWaveform", args: at };
  }

  function drawSampleWave(canvas, peaks) {
    const w = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio)), h = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const g = canvas.getContext("2d");
    g.fillStyle = "white"; g.fillRect(0, 0, w, h);
    g.fillStyle = "#c9d1dc"; g.fillRect(0, Math.floor(h / 2), w, 1);
    const bins = peaks.length >> 1;
    if (!bins) return;
    const y = (v) => h / 2 - Math.max(-1, Math.min(1, v)) * (h / 2 - 1);
    g.fillStyle = "#3b6fe0";
    for (let i = 0; i < bins; i++) {
      const top = y(peaks[2 * i + 1]), bottom = y(peaks[2 * i]);
      if (bottom - top < 0.5) continue;
      const x = Math.floor((i * w) / bins);
      g.fillRect(x, top, Math.max(1, Math.floor(((i + 1) * w) / bins) - x), bottom - top);
    }
  }

  async function showSampleWave() {
    const box = $("sampleWaveBox"), canvas = $("sampleWave"), text = $("sampleWaveText");
    const target = loadTarget();
    box.classList.toggle("hidden", !target);
    if (!target) return;
    redrawKeepingFocus($("sampleForm"), () => renderSampleForm(target));
    const t = targetSample(target);
    const sample = t.sample;
    if (!sample || !sample.loaded) {
      S.sampleWave = null;
      text.textContent = t.what + ": no sample";
      drawSampleWave(canvas, []);
      return;
    }
    const bins = Math.max(16, Math.min(4096, Math.round(canvas.clientWidth * devicePixelRatio) || 256));
    const key = JSON.stringify([t.fn, t.args, sample.filePath, sample.durationMs, bins]);
    if (!S.sampleWave || S.sampleWave.key !== key) {
      const asked = S.sampleWave = { key, peaks: null, durationMs: 0 };
      const data = await lx.call(t.fn, Object.assign({ peakBins: bins }, t.args)).catch(() => null);
      if (S.sampleWave !== asked) return;   // a newer target was asked for meanwhile
      asked.peaks = data && Array.isArray(data.peaks) ? data.peaks : [];
      asked.durationMs = data ? Number(data.durationMs) || 0 : 0;
    }
    if (!S.sampleWave.peaks) return;
    text.textContent = t.what + ": " + (sample.displayName || "sample") + " \u00b7 " + formatValue(S.sampleWave.durationMs / 1000, "s");
    drawSampleWave(canvas, S.sampleWave.peaks);
  }
  const applySampleBanks = (name) => (p) => { S.sampleBanks[name] = p[name] || []; showSampleWave(); };

  // The target's own settings, edited through its bank's functions. A rack cell's and an
  // instrument's function replaces all of their numbers, so each change sends the others as the
  // synthesizer last told them (kept in the bank's copy until its next word).
  const noteText = (n) => (n >= 0 && n <= 127 ? ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][n % 12] + (Math.floor(n / 12) - 1) : "none");
  const msText = (v, whole) => (whole ? "to the end" : "ms");

  function sampleNumber(labelText, key, value, onChange, opts) {
    opts = opts || {};
    const row = numberField(labelText, value, onChange, opts.range ? opts : {});
    const input = keyed(row.querySelector("input"), key);
    if (!opts.range) {
      const output = row.querySelector("output");
      const show = (v) => { output.textContent = opts.text ? opts.text(v) : "ms"; };
      if (opts.integer) { input.step = 1; input.min = opts.min; input.max = opts.max; }
      show(value);
      input.addEventListener("change", () => { const v = parseFloat(input.value); if (isFinite(v)) show(opts.integer ? Math.round(v) : v); });
    }
    return row;
  }

  function sampleCheck(labelText, key, value, onChange) {
    const row = checkField(labelText, value, onChange);
    keyed(row.querySelector("input"), key);
    return row;
  }

  function fieldsetOf(form, title) {
    const box = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = title;
    box.append(legend);
    form.append(box);
    return box;
  }

  // Start, end, volume and fades, as a rack cell and an instrument keep them; `set` sends one change.
  function sampleTimes(box, values, set, endText) {
    box.append(sampleNumber("Start", "startMs", values.startMs, set("startMs")),
               sampleNumber("End", "endMs", values.endMs, set("endMs"), { text: endText }));
    if (values.volumeDb !== undefined)
      box.append(sampleNumber("Volume", "volumeDb", values.volumeDb, set("volumeDb"), { range: true, min: -60, max: 12, unit: "dB" }));
    box.append(sampleNumber("Fade in", "fadeInMs", values.fadeInMs, set("fadeInMs")),
               sampleNumber("Fade out", "fadeOutMs", values.fadeOutMs, set("fadeOutMs")));
  }

  const wholeNote = (v) => Math.max(-1, Math.min(127, Math.round(v)));

  // Audition and clearing of the target's sample; an empty target has nothing to play or clear.
  function sampleActions(box, loaded, what, preview, clear) {
    const row = document.createElement("div");
    row.className = "row";
    const play = keyed(button("Preview", "Preview " + what, preview), "preview");
    const empty = keyed(button("Clear", "Clear " + what, clear), "clear");
    play.disabled = empty.disabled = !loaded;
    row.append(play, empty);
    box.append(row);
  }

  function renderSampleForm(target) {
    const form = $("sampleForm");
    form.textContent = "";
    const node = selectedChainNode().node;
    const bank = (name, slot) => (S.sampleBanks[name] || []).find((r) => r.slot === slot);
    const at = { oscIdx: target.oscIdx, nodeIdx: target.nodeIdx };

    if (target.kind === "rack") {
      const rack = bank("sampleRacks", node.sampleRackSlotIndex);
      const cellIdx = S.load.cellIdx, cell = rack && rack.cells[cellIdx];
      if (!cell) return;
      const keys = ["midiNote", "startMs", "endMs", "volumeDb", "fadeInMs", "fadeOutMs"];
      const set = (key) => (v) => {
        cell[key] = key === "midiNote" ? wholeNote(v) : v;
        const args = Object.assign({ cellIdx }, at);
        keys.forEach((k) => { args[k] = cell[k]; });
        lx.send("sampleRackSetCell", args);
      };
      const box = fieldsetOf(form, "Cell " + (cellIdx + 1) + " settings");
      box.append(sampleNumber("Note", "midiNote", cell.midiNote, set("midiNote"), { integer: true, min: -1, max: 127, text: (v) => noteText(wholeNote(v)) }));
      sampleTimes(box, cell, set, (v) => msText(v, v < 0));
      const cellArgs = Object.assign({ cellIdx }, at);
      sampleActions(box, cell.loaded, "cell " + (cellIdx + 1), () => lx.send("sampleRackPreviewCell", cellArgs),
                    () => lx.send("sampleRackClearCell", cellArgs));
      return;
    }

    if (target.kind === "instrument") {
      const instrument = bank("sampleInstruments", node.sampleInstrumentSlotIndex);
      if (!instrument) return;
      const keys = ["startMs", "endMs", "volumeDb", "fadeInMs", "fadeOutMs", "originalPitch", "noteMode"];
      const set = (key) => (v) => {
        instrument[key] = key === "originalPitch" ? Math.max(0, wholeNote(v)) : v;
        const args = Object.assign({}, at);
        keys.forEach((k) => { args[k] = instrument[k]; });
        lx.send("sampleInstrumentSetConfig", args);
      };
      const box = fieldsetOf(form, "Instrument settings");
      sampleTimes(box, instrument, set, (v) => msText(v, v < 0));
      box.append(sampleNumber("Original pitch", "originalPitch", instrument.originalPitch, set("originalPitch"),
                              { integer: true, min: 0, max: 127, text: (v) => noteText(Math.max(0, wholeNote(v))) }));
      const mode = keyed(document.createElement("select"), "noteMode");
      [["classic", "Held while the note is"], ["one-shot", "Plays to its end"]].forEach(([value, text]) => mode.append(new Option(text, value)));
      mode.value = instrument.noteMode === "one-shot" ? "one-shot" : "classic";
      mode.setAttribute("aria-label", "Note mode");
      mode.addEventListener("change", () => set("noteMode")(mode.value));
      const row = document.createElement("label");
      row.className = "row";
      row.append("Note mode ", mode);
      box.append(row);
      sampleActions(box, instrument.loaded, "the instrument's sample", () => lx.send("sampleInstrumentPreview", at),
                    () => lx.send("sampleInstrumentClearSample", at));
      return;
    }

    const kit = bank("drums", node.drumsSlotIndex);
    const piece = kit && kit.pieces[S.load.piece];
    if (!piece) return;
    const pieceArgs = Object.assign({ piece: S.load.piece }, at);
    const setPiece = (key) => (v) => { piece[key] = v; lx.send("drumsSetPiece", Object.assign({ [key]: v }, pieceArgs)); };
    const pieceBox = fieldsetOf(form, drumPieces[S.load.piece]);
    pieceBox.append(sampleCheck("Muted", "muted", piece.muted, setPiece("muted")),
                    sampleCheck("Soloed", "soloed", piece.soloed, setPiece("soloed")),
                    sampleCheck("Send to mix", "sendToMix", piece.sendToMix, setPiece("sendToMix")));
    // The kit reads the pedal's controller from the Hi-Hat alone.
    if (drumPieces[S.load.piece] === "Hi-Hat")
      pieceBox.append(sampleNumber("Pedal CC", "footCc", piece.footCc, (v) => setPiece("footCc")(Math.max(0, Math.min(127, Math.round(v)))),
                                   { integer: true, min: 0, max: 127, text: () => "" }));

    const sampleSlot = S.load.sampleSlot, sample = piece.samples[sampleSlot];
    const slotArgs = Object.assign({ sampleSlot }, pieceArgs);
    const notes = (piece.notes || []).filter((m) => m.sampleSlot === sampleSlot).map((m) => m.note);
    const sampleBox = fieldsetOf(form, drumPieces[S.load.piece] + " sample " + (sampleSlot + 1));
    // One note per sample slot from here: the kit's setter replaces all of the slot's notes.
    sampleBox.append(sampleNumber("Note", "note", notes.length ? notes[0] : -1, (v) => {
      const note = wholeNote(v);
      piece.notes = (piece.notes || []).filter((m) => m.sampleSlot !== sampleSlot).concat(note >= 0 ? [{ note, sampleSlot }] : []);
      lx.send(note >= 0 ? "drumsSetNote" : "drumsClearNote", Object.assign({ note }, slotArgs));
    }, { integer: true, min: -1, max: 127, text: (v) => (Math.round(v) === notes[0] ? notes.map(noteText).join(" ") : noteText(wholeNote(v))) }));
    const times = ["startMs", "endMs", "fadeInMs", "fadeOutMs"];
    sampleTimes(sampleBox, { startMs: sample.startMs, endMs: sample.endMs, fadeInMs: sample.fadeInMs, fadeOutMs: sample.fadeOutMs }, (key) => (v) => {
      sample[key] = v;
      const args = Object.assign({}, slotArgs);
      times.forEach((k) => { args[k] = sample[k]; });
      lx.send("drumsSetSampleConfig", args);
    }, (v) => msText(v, v <= 0));
    sampleActions(sampleBox, sample.loaded, drumPieces[S.load.piece] + " sample " + (sampleSlot + 1),
                  () => lx.send("drumsPreviewPiece", slotArgs), () => lx.send("drumsClearSample", slotArgs));
    const kitBox = fieldsetOf(form, "Kit");
    kitBox.append(sampleNumber("Mix volume", "mixVolumeDb", kit.mixVolumeDb, (v) => { kit.mixVolumeDb = v; lx.send("drumsSetMix", Object.assign({ volumeDb: v }, at)); },
                               { range: true, min: -60, max: 12, unit: "dB" }));
  }

  function loadSample(path) {
    const target = loadTarget();
    if (!target) return null;
    const args = Object.assign({ path }, target);
    if (target.kind === "rack") args.cellIdx = S.load.cellIdx;
    if (target.kind === "drums") { args.piece = S.load.piece; args.sampleSlot = S.load.sampleSlot; }
    return lx.send("sampleBrowserSelectForNode", args);
  }

  //==============================================================================
  // The master rack: its slots in order, each with on/off, up, down and remove; the selected
  // slot's parameters below. The synthesizer answers each edit with the whole rack again.
  LX_NODE_TYPES.forEach((t, id) => { if (t[1]) $("rackType").append(new Option(t[0], String(id))); });
  S.rackSelected = -1;
  S.branchType = [];   // the effect each branch's list offers next, kept across redraws

  function button(text, title, onClick) {
    const b = document.createElement("button");
    b.textContent = text;
    b.title = title;
    b.setAttribute("aria-label", title);
    b.addEventListener("click", onClick);
    return b;
  }

  function selectRackSlot(i) {
    S.rackSelected = i;
    renderRack();
  }

  function moveRackSlot(from, to) {
    S.rackSelected = to;
    return lx.send("masterFxMoveNode", { fromSlot: from, toSlot: to });
  }

  function renderRack() {
    const slots = S.masterFx.slots || [];
    if (S.rackSelected >= slots.length) S.rackSelected = slots.length - 1;
    const list = $("rackList");
    list.textContent = "";
    slots.forEach((node, i) => {
      const li = document.createElement("li");
      li.dataset.slot = String(i);
      li.className = (i === S.rackSelected ? "selected" : "") + (node.enabled ? "" : " off");
      const on = document.createElement("input");
      on.type = "checkbox";
      on.checked = !!node.enabled;
      on.setAttribute("aria-label", "Slot " + (i + 1) + " on");
      on.addEventListener("change", () => { node.enabled = on.checked; lx.send("masterFxSetNodeEnabled", { slotIdx: i, enabled: on.checked }); });
      const name = button((i + 1) + ". " + node.type, "Edit slot " + (i + 1), () => selectRackSlot(i));
      name.className = "slotName";
      const up = button("\u25b2", "Move slot " + (i + 1) + " up", () => moveRackSlot(i, i - 1));
      up.disabled = i === 0;
      const down = button("\u25bc", "Move slot " + (i + 1) + " down", () => moveRackSlot(i, i + 1));
      down.disabled = i === slots.length - 1;
      const remove = button("\u2715", "Remove slot " + (i + 1), () => lx.send("masterFxRemoveNode", { slotIdx: i }));
      li.append(on, name, up, down, remove);
      list.append(li);
    });
    if (!slots.length) list.innerHTML = '<li class="hint">No master effects.</li>';
    $("rackAdd").disabled = slots.length >= 8;
    redrawKeepingFocus($("rackForm"), renderRackForm);
  }

  // A form is drawn again on the synthesizer's word unless a value is being typed or dragged in
  // it; the control that had the focus (a button, box or list) gets it back in the new form.
  function redrawKeepingFocus(container, draw) {
    const focused = container.contains(document.activeElement) ? document.activeElement : null;
    if (focused && focused.matches("input[type=range], input[type=number], input[type=text]")) return;
    const key = focused && focused.dataset.key;
    draw();
    const again = key && container.querySelector('[data-key="' + key + '"]');
    if (again) again.focus();
  }

  // Master slots are the chain after the eight oscillators' for the node-settings functions.
  const masterRackChain = 8;

  function renderRackForm() {
    const form = $("rackForm");
    form.textContent = "";
    const i = S.rackSelected;
    const node = (S.masterFx.slots || [])[i];
    if (!node) return;
    const box = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = "Slot " + (i + 1) + " \u00b7 " + node.type;
    box.append(legend);
    nodeSettings(box, node, { osc: masterRackChain, node: i }, (k, value) => lx.send("masterFxSetNodeParam", { slotIdx: i, paramIdx: k, value }),
                 null, node.branches ? { fxSplit: (block, split) => splitForm(block, split, node.branches, { slotIdx: i }) } : null);
    form.append(box);
  }

  //==============================================================================
  // An FX Split node, a master slot or a chain node as `where` addresses it: its mode, and for
  // each branch the mode uses its gain, mute, solo and its row of effects. Each edit answers with
  // the master rack and every chain, branches included.
  const splitModes = [["Full signal", ["Branch 1", "Branch 2"]], ["Mid / side", ["Mid", "Side"]],
                      ["Two bands", ["Low", "High"]], ["Three bands", ["Low", "Mid", "High"]]];

  function keyed(control, key) {
    control.dataset.key = key;
    return control;
  }

  function splitForm(box, split, branches, where) {
    const send = (fn, args) => lx.send(fn, Object.assign({}, where, args));
    const mode = splitModes[split.mode] ? split.mode : 0;
    const modeSelect = keyed(document.createElement("select"), "split-mode");
    splitModes.forEach((m, k) => modeSelect.append(new Option(m[0], String(k))));
    modeSelect.value = String(mode);
    modeSelect.setAttribute("aria-label", "Split mode");
    modeSelect.addEventListener("change", () => send("masterFxSplitSetMode", { mode: parseInt(modeSelect.value, 10) }));
    const modeRow = document.createElement("label");
    modeRow.className = "row";
    modeRow.append("Split ", modeSelect);
    box.append(modeRow);

    splitModes[mode][1].forEach((branchName, b) => {
      const nodes = branches[b] || [];
      const flag = (name, value) => send("masterFxSplitSetBranchFlag", { branchIdx: b, flag: name, value });
      const fs = document.createElement("fieldset");
      fs.className = "branch";
      fs.dataset.branch = String(b);
      const lg = document.createElement("legend");
      lg.textContent = branchName;
      fs.append(lg);
      const flags = document.createElement("div");
      flags.className = "row";
      flags.append(checkField("Mute", split.branchMute[b], (v) => flag("mute", v ? 1 : 0)),
                   checkField("Solo", split.branchSolo[b], (v) => flag("solo", v ? 1 : 0)));
      flags.querySelectorAll("input").forEach((c, k) => keyed(c, "split-" + b + (k ? "-solo" : "-mute")));
      fs.append(flags, numberField("Gain", split.branchGain[b], (v) => flag("gain", v), { min: 0, max: 2, unit: "" }));

      const list = document.createElement("ol");
      list.className = "branchNodes";
      nodes.forEach((n, sub) => {
        const li = document.createElement("li");
        li.dataset.sub = String(sub);
        const head = document.createElement("div");
        head.className = "row";
        const title = document.createElement("span");
        title.textContent = (sub + 1) + ". " + n.type;
        const remove = keyed(button("\u2715", "Remove " + title.textContent + " from " + branchName,
                                    () => send("masterFxSplitRemoveBranchNode", { branchIdx: b, subIdx: sub })), "split-" + b + "-remove-" + sub);
        head.append(title, remove);
        li.append(head);
        genericFields(li, n, (k, value) => send("masterFxSplitSetBranchNodeParam", { branchIdx: b, subIdx: sub, paramIdx: k, value }), null, true);
        list.append(li);
      });
      if (!nodes.length) list.innerHTML = '<li class="hint">No effects: the branch passes its signal.</li>';
      fs.append(list);

      // Any effect a master slot takes, except another split.
      const type = keyed(document.createElement("select"), "split-" + b + "-type");
      type.setAttribute("aria-label", "Effect for " + branchName);
      LX_NODE_TYPES.forEach((t, id) => { if (t[1] && t[0] !== "FX Split") type.append(new Option(t[0], String(id))); });
      type.value = S.branchType[b] || type.options[0].value;
      type.addEventListener("change", () => { S.branchType[b] = type.value; });
      const add = keyed(button("Add", "Add the effect to " + branchName,
                               () => send("masterFxSplitAddBranchNode", { branchIdx: b, typeId: parseInt(type.value, 10) })), "split-" + b + "-add");
      add.disabled = nodes.length >= 8;
      const addRow = document.createElement("div");
      addRow.className = "row";
      addRow.append(type, add);
      fs.append(addRow);
      box.append(fs);
    });
  }

  $("rackAdd").addEventListener("click", async () => {
    const data = await lx.send("masterFxAddNode", { typeId: parseInt($("rackType").value, 10) });
    if (data && data.slotIdx !== undefined) selectRackSlot(data.slotIdx);
  });

  //==============================================================================
  // State from the synthesizer.
  function applyParams(payload) {
    if (payload.patch) {
      let oscChanged = false;
      Object.keys(payload.patch).forEach((id) => {
        S.params[id] = payload.patch[id];
        if (/_enabled$/.test(id)) oscChanged = true; else showParam(id);
      });
      if (oscChanged) { renderOscillators(); renderGraph(); }
    } else if (payload.paramId !== undefined) {
      S.params[payload.paramId] = payload.value;
      if (/_enabled$/.test(payload.paramId)) { renderOscillators(); renderGraph(); } else showParam(payload.paramId);
    }
  }

  function applyInitialState(d) {
    readDescriptions(d.descriptions);
    buildParamGroups();
    S.params = d.params || {};
    S.chains = d.chains || [];
    S.masterFx = d.masterFx || S.masterFx;
    S.graph = d.graph || S.graph;
    S.graph.nodePositions = S.graph.nodePositions || {};
    S.presets = d.presets || S.presets;
    S.visibleOscCount = d.visibleOscCount || 1;
    S.midiLearn = d.midiLearn || null;
    S.pluginNodes = d.pluginNodes || [];
    ["sampleRacks", "sampleInstruments", "drums"].forEach((name) => { S.sampleBanks[name] = d[name] || []; });
    S.shapes = (d.customShapes || []).map(readShape);
    renderPresets();
    renderOscillators();
    Object.keys(S.params).forEach(showParam);
    renderGraph();
    renderNodeForm();
    renderRack();
    renderGroupRow();
  }

  lx.on("state/params", applyParams);
  lx.on("state/visibleOscCount", (p) => { S.visibleOscCount = p.count; renderOscillators(); renderGraph(); });
  lx.on("state/graph", (p) => {
    S.graph = p.graph;
    S.graph.nodePositions = S.graph.nodePositions || {};
    if (S.selectedEdge && !S.graph.edges.some((e) => e.id === S.selectedEdge)) S.selectedEdge = null;
    renderGraph(); renderOscillators(); renderGroupRow();
    if (S.selected && S.selected.startsWith("mod-")) renderNodeForm();
    if (S.selected && S.selected.startsWith("midi-")) {
      if (!(S.graph.midiNodes || []).some((m) => m.id === S.selected)) selectNode(null);
      else LX_MIDI_NODE.keepFocus(renderNodeForm);
    }
  });
  lx.on("state/chain", (p) => {
    S.chains[p.oscIdx] = p.chain;
    if (S.selected && parseChainId(S.selected) && !selectedChainNode()) S.selected = null;
    renderGraph();
    const c = S.selected && parseChainId(S.selected);
    // A split's buttons, boxes and lists keep their place in the redrawn form; other controls
    // are not redrawn under the person using them.
    const focused = $("nodeForm").contains(document.activeElement) ? document.activeElement : null;
    if (c && c.osc === p.oscIdx && (!focused || focused.dataset.key)) redrawKeepingFocus($("nodeForm"), renderNodeForm);
  });
  // A plug-in loaded, removed, or its values moved (by the page, its window or the host).
  lx.on("state/pluginNodes", (p) => {
    S.pluginNodes = p.pluginNodes || [];
    const sel = selectedChainNode();
    if (sel && sel.node.type === "VST3 Plugin") redrawKeepingFocus($("nodeForm"), renderNodeForm);
  });
  lx.on("state/masterFx", (p) => { S.masterFx = p; renderRack(); });
  lx.on("state/midiLearn", applyMidiLearn);
  lx.on("state/presets", (p) => { S.presets = p; renderPresets(); reloadShapes(); });
  // Drawn once per animation frame with the newest scope: no frame runs while the window is hidden.
  let scopeFrame = null;
  lx.on("stream/scope", (p) => {
    if (!scopeFrame) requestAnimationFrame(() => {
      const f = scopeFrame;
      scopeFrame = null;
      drawScope(lx.floats(f.samples));
      if (f.outputLevel) showLevel(f.outputLevel);
    });
    scopeFrame = p;
  });
  lx.on("stream/activeNotes", (p) => {
    const before = S.activeNotes;
    S.activeNotes = new Set((p.notes || []).map((n) => (typeof n === "number" ? n : n.note)));
    new Set([...before, ...S.activeNotes]).forEach(showKey);
  });
  lx.on("state/sampleBrowserRoot", (p) => { S.browserRoot = p.rootPath; renderBrowserRoot(p.rootPath); });
  // A finished scan is read again: the folder listed when it started may have been listed before the scan had it.
  lx.on("state/sampleBrowserTree", (p) => {
    const same = S.browserFolder && S.browserFolder.root === p.rootPath;
    S.browserRoot = p.rootPath;
    renderBrowserRoot(p.rootPath);
    listFolder(same ? S.browserFolder.path : p.rootPath || "");
  });
  ["sampleRacks", "sampleInstruments", "drums"].forEach((name) => lx.on("state/" + name, applySampleBanks(name)));
  // Samples decode in the background: their progress, then what came of them.
  lx.on("state/sampleLoad", (p) => {
    const name = String(p.path || "").split(/[\\/]/).pop();
    $("sampleLoad").textContent = !p.finished ? "Loading " + name + "\u2026 " + Math.round((p.progress || 0) * 100) + "%"
      : p.ok ? "Loaded " + name : (p.error || "Could not load " + name);
  });

  buildKeyboard();
  renderBrowserRoot("");
  drawScope([]);

  const ready = lx.call("getInitialState").then((d) => {
    applyInitialState(d);
    $("status").textContent = "";
    document.body.dataset.ready = "1";
    return true;
  }, () => false);

  // What a script in the page (an acceptance session, a person at the console) may use.
  window.lumivarexPage = {
    ready,
    state: S,
    addNode,
    insertOnEdge,
    // What the synthesizer says the values are: a host parameter by id, a node type's values by its name.
    describeParam: (id) => paramDefs[id],
    describeNodeType: (type) => nodeTypeInfo[type] || [],
    selectNode,
    selectRackSlot,
    insertGroup,
    noteOn,
    noteOff,
    openCalls: lx.openCalls,
    problems: lx.problems,
  };
})();
