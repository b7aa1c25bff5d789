// Drawn waves: an oscillator on the drawn shape tab shows its points (x 0..100 %, y -100..100 %,
// as the synthesizer keeps them) joined by lines or curves. A person adds, drags and removes
// points and picks each segment's curve; every change goes to the synthesizer whole.
import { state, descriptions, oscillatorName } from "./store.js";
import { toValue } from "./values.js";
import { svgNs, el, button, controlRow } from "./controls.js";

const drawnTab = 5, maxShapePoints = 32, wavePad = 12;
const segmentKinds = ["Line", "Quadratic curve", "Cubic curve"];
const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function readShape(d) {
  const pairs = (list) => (Array.isArray(list) ? list : []).map((p) => [Number(p[0]) || 0, Number(p[1]) || 0]);
  return d ? { points: pairs(d.points), types: (d.segmentTypes || []).map((t) => Number(t) || 0), ctrlA: pairs(d.ctrlA), ctrlB: pairs(d.ctrlB) } : null;
}
function shapeOf(i) {
  const s = state.shapes[i] || (state.shapes[i] = { points: [], types: [], ctrlA: [], ctrlB: [] });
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
  return !!descriptions.paramById[id] && toValue(descriptions.paramById[id], state.params[id] || 0) === drawnTab;
}

// The synthesizer reads a curve's x as a function of the phase, so its control points stay
// within the segment's x range; new curves start as a gentle bow (quadratic) or an state (cubic).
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
  state.shapeSelected[i] = Math.min(k, s.points.length - 1);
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
export async function reloadShapes() {
  const d = await lx.call("getInitialState").catch(() => null);
  if (!d) return;
  state.shapes = (d.customShapes || []).map(readShape);
  for (let i = 0; i < state.visibleOscCount; i++) if (isDrawn(i)) drawShape(i);
}

const waveBoxOf = (i) => document.querySelector('#oscList .drawnWave[data-osc="' + i + '"]');

export function waveEditor(i) {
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
    const s = shapeOf(i), p = s.points, k = state.shapeSelected[i] || 0;
    let at = [50, 0];
    if (p.length === 1) at = [p[0][0] < 50 ? 100 : 0, 0];
    else if (p.length > 1) { const a = k < p.length - 1 ? k : k - 1; at = [(p[a][0] + p[a + 1][0]) / 2, (p[a][1] + p[a + 1][1]) / 2]; }
    const added = addShapePoint(i, at[0], at[1]);
    if (added >= 0) { state.shapeSelected[i] = added; shapeChanged(i); }
  });
  add.dataset.wave = "add";
  const remove = button("\u2212 Point", "Remove the selected point", () => { removeShapePoint(i, state.shapeSelected[i] || 0); shapeChanged(i); });
  remove.dataset.wave = "remove";
  box.append(svg, controlRow(xLabel, yLabel, kindLabel, add, remove));

  const edited = () => {
    const k = state.shapeSelected[i] || 0;
    const p = shapeOf(i).points[k];
    if (!p) return;
    const x = parseFloat(xInput.value), y = parseFloat(yInput.value);
    moveShapePoint(i, k, isFinite(x) ? x : p[0], isFinite(y) ? y : p[1]);
    shapeChanged(i);
  };
  xInput.addEventListener("change", edited);
  yInput.addEventListener("change", edited);
  kind.addEventListener("change", () => { setSegmentKind(i, state.shapeSelected[i] || 0, parseInt(kind.value, 10)); shapeChanged(i); });

  svg.addEventListener("pointerdown", (e) => startWaveDrag(e, i, svg));
  svg.addEventListener("contextmenu", (e) => {
    if (e.target.dataset.point === undefined) return;
    e.preventDefault();
    removeShapePoint(i, Number(e.target.dataset.point));
    shapeChanged(i);
  });
  svg.addEventListener("keydown", (e) => waveKey(e, i));
  svg.addEventListener("focusin", (e) => {
    if (e.target.dataset.point === undefined || state.shapeSelected[i] === Number(e.target.dataset.point)) return;
    state.shapeSelected[i] = Number(e.target.dataset.point);
    drawShape(i, { point: state.shapeSelected[i] });
  });
  waveSizes.observe(svg);
  return box;
}
const waveSizes = new ResizeObserver((entries) => entries.forEach((e) => {
  const box = e.target.closest(".drawnWave");
  if (box) drawShape(Number(box.dataset.osc));
}));

// The oscillator cards are about to be drawn again: their old editors need no more redrawing.
export function forgetWaveEditors() {
  waveSizes.disconnect();
}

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
  const sel = state.shapeSelected[i] = clampTo(state.shapeSelected[i] || 0, 0, Math.max(0, n - 1));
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
  if (grab.point !== undefined) state.shapeSelected[i] = grab.point;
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
    shapeChanged(i, { point: state.shapeSelected[i] });
  } else return;
  e.preventDefault();
}

export function showDrawnWave(i) {
  const box = waveBoxOf(i);
  if (!box) return;
  const drawn = isDrawn(i);
  box.classList.toggle("hidden", !drawn);
  if (drawn) drawShape(i);
}

