// The oscillators and host parameters panel: one card per visible oscillator (its name, on/off,
// duplicate and remove, its values, its drawn wave and its warp rows folded away), and the
// other host parameters in their groups. Every host parameter row learns a MIDI controller on a
// right-click.
import { $, state, descriptions, numOscillators, oscNodeId, isOscEnabled, oscillatorName } from "./store.js";
import { toValue, formatParam } from "./values.js";
import { choiceSelect, fieldset, showStatus } from "./controls.js";
import { waveEditor, showDrawnWave, forgetWaveEditors } from "./drawn-wave.js";
import { renderGraph, connect } from "./graph.js";

const paramViews = {};   // id -> [{input, output, row, drawn, stale}] of every row showing the parameter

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
    state.params[d.id] = norm;
    showParam(d.id);
    lx.send("paramSetNormalized", { paramId: d.id, norm01: norm });
  });
  row.append(label, input, output);
  row.dataset.param = d.id;
  row.title = "Right-click (or Shift+F10) to learn a MIDI controller";
  row.addEventListener("contextmenu", (e) => { e.preventDefault(); toggleLearn(d); });
  (paramViews[d.id] = paramViews[d.id] || []).push({ input, output, row });
  rowWatch.observe(row);
  showLearned(d.id);
  return row;
}

// MIDI learn: a parameter learns the next controller moved, or forgets the one it has.
function mappingOf(id) {
  return ((state.midiLearn && state.midiLearn.mappings) || []).find((m) => m.parameterId === id);
}
function toggleLearn(d) {
  if (mappingOf(d.id)) lx.send("midiLearnClear", { parameterId: d.id });
  else lx.send("midiLearnArm", { parameterId: d.id });
}
function showLearned(id) {
  const m = mappingOf(id);
  (paramViews[id] || []).forEach((v) => {
    v.row.classList.toggle("learned", !!m);
    v.row.classList.toggle("learning", !!(state.midiLearn && state.midiLearn.armedParamId === id));
    v.row.title = m ? (m.source === "CC" ? "MIDI CC " + m.ccNumber : "MIDI note " + m.noteNumber) + " \u2014 right-click to forget"
                    : "Right-click (or Shift+F10) to learn a MIDI controller";
  });
}
export function applyMidiLearn(p) {
  const before = state.midiLearn;
  state.midiLearn = p;
  const ids = new Set();
  [before, p].forEach((x) => { if (!x) return; if (x.armedParamId) ids.add(x.armedParamId); (x.mappings || []).forEach((m) => ids.add(m.parameterId)); });
  ids.forEach(showLearned);
  const armed = p.armedParamId && descriptions.paramById[p.armedParamId];
  if (armed) showStatus("Move a MIDI controller for " + armed.group + " " + armed.name + " (Esc stops)");
  else if (before && before.armedParamId) showStatus("");
}
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && state.midiLearn && state.midiLearn.armedParamId) lx.send("midiLearnDisarm");
});

// A row's value as the synthesizer holds it; only what differs from what the row shows is written,
// so a value that moves without changing its text or its slider changes nothing on the page.
function drawRow(d, v, norm) {
  v.stale = false;
  const text = formatParam(d, norm);
  if (document.activeElement === v.input) v.drawn = undefined;
  else {
    const value = d.choices ? String(toValue(d, norm) - d.min) : String(norm);
    if (v.drawn !== value) { v.input.value = value; v.drawn = value; }
  }
  const shownText = d.choices ? "" : text;   // a chooser shows its choice itself
  if (v.output.textContent !== shownText) v.output.textContent = shownText;
  if (v.input.getAttribute("aria-valuetext") !== text) v.input.setAttribute("aria-valuetext", text);
}

// Whether a row is where a person can see it: the panel may have scrolled it away or a fold hide it.
// A row not yet looked at counts as seen.
const rowsInView = new WeakMap();
const rowWatch = new IntersectionObserver((entries) => {
  entries.forEach((e) => {
    rowsInView.set(e.target, e.isIntersecting);
    if (!e.isIntersecting) return;
    const id = e.target.dataset.param, d = descriptions.paramById[id];
    (paramViews[id] || []).forEach((v) => {
      if (v.row === e.target && v.stale && d) drawRow(d, v, paramValue(id));
    });
  });
});

function paramValue(id) {
  return state.params[id] !== undefined ? state.params[id] : 0;
}

export function showParam(id) {
  const d = descriptions.paramById[id];
  const views = paramViews[id];
  if (!d || !views) return;
  const norm = paramValue(id);
  // A row out of sight is drawn when it comes into view, with the value it has then.
  views.forEach((v) => { if (rowsInView.get(v.row) === false) v.stale = true; else drawRow(d, v, norm); });
  const tab = /^osc_(\d)_shapeTab$/.exec(id);
  if (tab) showDrawnWave(Number(tab[1]) - 1);
}

// The synthesizer's values (a host's automation moves some every block) reach the rows at the
// display's pace: what arrived since the last frame is drawn once, with the latest values.
const changedIds = new Set();
let frameAsked = false;
export function paramChanged(id) {
  changedIds.add(id);
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    const ids = Array.from(changedIds);
    changedIds.clear();
    ids.forEach(showParam);
  });
}

const groupTitles = { flt1: "Filter 1", flt2: "Filter 2", amp: "Amp", env1: "Envelope", lfo1: "LFO", master: "Master" };

export function buildParamGroups() {
  const host = $("paramGroups");
  host.textContent = "";
  const groups = {};
  // A parameter the synthesizer keeps for hosts but does not read is not offered.
  descriptions.params.forEach((d) => {
    if (d.group.startsWith("osc") || d.read === false) return;
    (groups[d.group] = groups[d.group] || []).push(d);
  });
  Object.keys(groups).forEach((g) => {
    const box = fieldset(groupTitles[g] || g);
    box.className = "osc";
    groups[g].forEach((d) => box.append(paramRow(d)));
    host.append(box);
  });
}

export function renderOscillators() {
  const list = $("oscList");
  list.textContent = "";
  forgetWaveEditors();
  Object.keys(paramViews).forEach((id) => {
    if (!id.startsWith("osc_")) return;
    paramViews[id].forEach((v) => rowWatch.unobserve(v.row));
    delete paramViews[id];
  });
  for (let i = 0; i < state.visibleOscCount; i++) {
    const card = document.createElement("div");
    card.className = "osc";
    card.dataset.osc = i;
    const head = document.createElement("header");
    const on = document.createElement("input");
    on.type = "checkbox";
    on.checked = isOscEnabled(i);
    on.setAttribute("aria-label", oscillatorName(i) + " on");
    on.addEventListener("change", () => lx.send("oscSetEnabled", { oscIdx: i, enabled: on.checked }));
    const title = document.createElement("input");
    title.type = "text";
    title.className = "oscName";
    title.value = (state.graph.oscNames && state.graph.oscNames[i]) || "";
    title.placeholder = "OSC " + (i + 1);
    title.setAttribute("aria-label", "Name of oscillator " + (i + 1));
    title.addEventListener("change", () => {
      (state.graph.oscNames = state.graph.oscNames || [])[i] = title.value;
      lx.send("oscSetName", { oscIdx: i, name: title.value });
      renderGraph();
    });
    head.append(on, title);
    if (state.visibleOscCount < numOscillators) {
      const dup = document.createElement("button");
      dup.textContent = "Duplicate";
      dup.setAttribute("aria-label", "Duplicate " + oscillatorName(i));
      dup.addEventListener("click", () => duplicateOscillator(i));
      head.append(dup);
    }
    if (state.visibleOscCount > 1) {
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
    const own = descriptions.params.filter((d) => d.group === "osc" + (i + 1));
    own.forEach((d) => (d.id.includes("_warp") ? warp : card).append(paramRow(d)));
    card.append(waveEditor(i), warp);
    list.append(card);
    own.forEach((d) => showParam(d.id));
  }
  $("oscAdd").disabled = state.visibleOscCount >= numOscillators;
}

$("oscAdd").addEventListener("click", () => {
  const i = state.visibleOscCount;
  if (i >= numOscillators) return null;
  return lx.asOneStep(async () => {
    await lx.send("oscSetVisibleCount", { count: i + 1 });
    await lx.send("oscSetEnabled", { oscIdx: i, enabled: true });
    // Heard at once: a silent one gets the first oscillator's starting level, as in the native editor.
    const level = "osc_" + (i + 1) + "_level", first = descriptions.paramById.osc_1_level;
    if (!(state.params[level] >= 0.001) && first) {
      state.params[level] = (first.def - first.min) / (first.max - first.min);
      await lx.send("paramSetNormalized", { paramId: level, norm01: state.params[level] });
    }
    state.visibleOscCount = i + 1;
    renderOscillators();
    // A new oscillator is heard at once: wired to the output.
    await connect(oscNodeId(i), "master-out");
  });
});

// The copy comes wired as the original, its chain and all.
function duplicateOscillator(i) {
  return lx.send("oscDuplicate", { srcOscIdx: i });
}

