// The page's modules, started by app.js once the bridge is up: what each of the synthesizer's
// events changes and redraws, the initial state, and what a script in the page may use.
import { $, state, descriptions, readDescriptions, nodeTypeValues, parseChainId, selectedChainNode } from "./store.js";
import { redrawKeepingFocus, showStatus } from "./controls.js";
import { renderPresets } from "./presets.js";
import { buildParamGroups, renderOscillators, showParam, paramChanged, applyMidiLearn } from "./oscillators.js";
import { readShape, reloadShapes } from "./drawn-wave.js";
import { renderGraph, selectNode, addNode, insertOnEdge } from "./graph.js";
import { renderGroupRow, insertGroup } from "./groups.js";
import { renderNodeForm } from "./node-forms.js";
import { keepMidiFormFocus } from "./midi-node-form.js";
import { renderRack, selectRackSlot } from "./master-rack.js";
import { renderBrowserRoot, listFolder, applySampleBanks, showSampleLoad } from "./samples.js";
import { buildKeyboard, noteOn, noteOff, showActiveNotes } from "./keyboard.js";
import { drawScope, letTheViewDrawMeters, showScopeFrame } from "./scope.js";

function applyParams(payload) {
  if (payload.patch) {
    let oscChanged = false;
    Object.keys(payload.patch).forEach((id) => {
      state.params[id] = payload.patch[id];
      if (/_enabled$/.test(id)) oscChanged = true; else paramChanged(id);
    });
    if (oscChanged) { renderOscillators(); renderGraph(); }
  } else if (payload.paramId !== undefined) {
    state.params[payload.paramId] = payload.value;
    if (/_enabled$/.test(payload.paramId)) { renderOscillators(); renderGraph(); } else paramChanged(payload.paramId);
  }
}

function applyInitialState(d) {
  readDescriptions(d.descriptions);
  buildParamGroups();
  state.params = d.params || {};
  state.chains = d.chains || [];
  state.masterFx = d.masterFx || state.masterFx;
  state.graph = d.graph || state.graph;
  state.graph.nodePositions = state.graph.nodePositions || {};
  state.presets = d.presets || state.presets;
  state.visibleOscCount = d.visibleOscCount || 1;
  state.midiLearn = d.midiLearn || null;
  state.pluginNodes = d.pluginNodes || [];
  ["sampleRacks", "sampleInstruments", "drums"].forEach((name) => { state.sampleBanks[name] = d[name] || []; });
  state.shapes = (d.customShapes || []).map(readShape);
  renderPresets();
  renderOscillators();
  Object.keys(state.params).forEach(showParam);
  renderGraph();
  renderNodeForm();
  renderRack();
  renderGroupRow();
}

lx.on("state/params", applyParams);
lx.on("state/visibleOscCount", (p) => { state.visibleOscCount = p.count; renderOscillators(); renderGraph(); });
lx.on("state/graph", (p) => {
  state.graph = p.graph;
  state.graph.nodePositions = state.graph.nodePositions || {};
  if (state.selectedEdge && !state.graph.edges.some((e) => e.id === state.selectedEdge)) state.selectedEdge = null;
  renderGraph(); renderOscillators(); renderGroupRow();
  if (state.selected && state.selected.startsWith("mod-")) renderNodeForm();
  if (state.selected && state.selected.startsWith("midi-")) {
    if (!(state.graph.midiNodes || []).some((m) => m.id === state.selected)) selectNode(null);
    else keepMidiFormFocus(renderNodeForm);
  }
});
lx.on("state/chain", (p) => {
  state.chains[p.oscIdx] = p.chain;
  // The selected node is gone (a preset loaded, New, an add undone): its form goes with it.
  if (state.selected && parseChainId(state.selected) && !selectedChainNode()) {
    state.selected = null;
    renderNodeForm();
  }
  renderGraph();
  const c = state.selected && parseChainId(state.selected);
  // A split's buttons, boxes and lists keep their place in the redrawn form; other controls
  // are not redrawn under the person using them.
  const focused = $("nodeForm").contains(document.activeElement) ? document.activeElement : null;
  if (c && c.osc === p.oscIdx && (!focused || focused.dataset.key)) redrawKeepingFocus($("nodeForm"), renderNodeForm);
});
// A plug-in loaded, removed, or its values moved (by the page, its window or the host).
lx.on("state/pluginNodes", (p) => {
  state.pluginNodes = p.pluginNodes || [];
  const sel = selectedChainNode();
  if (sel && sel.node.type === "VST3 Plugin") redrawKeepingFocus($("nodeForm"), renderNodeForm);
});
lx.on("state/masterFx", (p) => { state.masterFx = p; renderRack(); });
lx.on("state/midiLearn", applyMidiLearn);
lx.on("state/presets", (p) => { state.presets = p; renderPresets(); reloadShapes(); });
lx.on("stream/scope", showScopeFrame);
lx.on("stream/activeNotes", showActiveNotes);
lx.on("state/sampleBrowserRoot", (p) => { state.browserRoot = p.rootPath; renderBrowserRoot(p.rootPath); });
// A finished scan is read again: the folder listed when it started may have been listed before the scan had it.
lx.on("state/sampleBrowserTree", (p) => {
  const same = state.browserFolder && state.browserFolder.root === p.rootPath;
  state.browserRoot = p.rootPath;
  renderBrowserRoot(p.rootPath);
  listFolder(same ? state.browserFolder.path : p.rootPath || "");
});
["sampleRacks", "sampleInstruments", "drums"].forEach((name) => lx.on("state/" + name, applySampleBanks(name)));
lx.on("state/sampleLoad", showSampleLoad);
lx.on("state/notice", (p) => lx.report(p.text));

// The status line opens over the panels while it has focus (a click or Tab) to show a long message
// whole; marked on its row, as a window without the keyboard's focus matches no :focus.
$("status").addEventListener("focus", () => $("statusRow").classList.add("open"));
$("status").addEventListener("blur", () => $("statusRow").classList.remove("open"));

buildKeyboard();
renderBrowserRoot("");
drawScope([]);
letTheViewDrawMeters();

export const ready = lx.call("getInitialState").then((d) => {
  showStatus("");
  applyInitialState(d);
  document.body.dataset.ready = "1";
  return true;
}, () => false);

// What a script in the page (an acceptance session, a person at the console) may use, besides
// what app.js publishes before the modules load.
export const pageApi = {
  state,
  addNode,
  insertOnEdge,
  // What the synthesizer says the values are: a host parameter by id, a node type's values by its name.
  describeParam: (id) => descriptions.paramById[id],
  describeNodeType: nodeTypeValues,
  selectNode,
  selectRackSlot,
  insertGroup,
  noteOn,
  noteOff,
};
