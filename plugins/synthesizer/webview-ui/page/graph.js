// The graph panel: the oscillators, chain nodes, modulation and MIDI nodes and the master output
// as boxes joined by their connections; boxes are moved, wired, selected and removed with the
// pointer or the keys, and the rows below add nodes, connect and disconnect.
import { $, state, numOscillators, oscNodeId, chainNodeId, parseChainId, parseOscId, isOscEnabled, oscillatorName,
         nodeTypeValues } from "./store.js";
import { el } from "./controls.js";
import { describeMidiNode } from "./midi-node-form.js";
import { togglePick, renderGroupRow } from "./groups.js";
import { renderNodeForm } from "./node-forms.js";

// A node's box in the graph, in the svg's units.
export const boxWidth = 150, boxHeight = 44;

function graphNodes() {
  const nodes = [];
  for (let i = 0; i < numOscillators; i++) {
    const used = i < state.visibleOscCount || state.graph.edges.some((e) => e.fromId === oscNodeId(i));
    if (used) nodes.push({ id: oscNodeId(i), kind: "osc", title: oscillatorName(i), sub: "Oscillator",
                           enabled: isOscEnabled(i), row: i, col: 0 });
  }
  state.chains.forEach((chain, o) => {
    (chain && chain.nodes || []).forEach((n, k) => {
      const names = state.graph.chainNodeNames && state.graph.chainNodeNames[o];
      nodes.push({ id: chainNodeId(o, k), kind: "chain", title: (names && names[k]) || n.type, sub: "OSC " + (o + 1) + " \u00b7 " + n.type,
                   enabled: n.enabled, row: o, col: k + 1, node: n, osc: o, index: k });
    });
  });
  (state.graph.modulationNodes || []).forEach((m, j) => nodes.push({ id: m.id, kind: "mod", title: m.name || "Modulation", sub: "Modulation", enabled: m.enabled, row: numOscillators + j, col: 0, mod: m }));
  (state.graph.midiNodes || []).forEach((m, j) => nodes.push({ id: m.id, kind: "midi", title: "MIDI", sub: describeMidiNode(m), enabled: m.enabled, row: numOscillators + j, col: 1 }));
  const maxCol = nodes.reduce((c, n) => Math.max(c, n.col), 0);
  nodes.push({ id: "master-out", kind: "master", title: "Master Out", sub: "Output", enabled: true, row: 0, col: maxCol + 1, inputOnly: true });
  const placed = nodes.filter((n) => state.graph.nodePositions[n.id]);
  placed.forEach((n) => { n.x = state.graph.nodePositions[n.id].x; n.y = state.graph.nodePositions[n.id].y; });
  // A node with no stored place takes its grid spot, or the first free one below it: a box
  // drawn over another would hide a node a person must see to select and wire.
  nodes.filter((n) => !state.graph.nodePositions[n.id]).forEach((n) => {
    Object.assign(n, freeSpot({ x: 40 + n.col * 210, y: 40 + n.row * 80 }, placed));
    placed.push(n);
  });
  return nodes;
}

function freeSpot(at, nodes) {
  let y = at.y;
  while (nodes.some((b) => Math.abs(b.x - at.x) < boxWidth && Math.abs(b.y - y) < boxHeight)) y += 80;
  return { x: at.x, y };
}

// The nodes as last drawn, with the places of their boxes.
let shownBoxes = [];
export const shownNodes = () => shownBoxes;
export const shownNode = (id) => shownBoxes.find((n) => n.id === id);

// A connection's curve from the right edge of box `a` to the left edge of box `b`.
function wireCurve(a, b) {
  const x1 = a.x + boxWidth, y1 = a.y + boxHeight / 2, x2 = b.x, y2 = b.y + boxHeight / 2;
  return { x1, y1, x2, y2, dx: Math.max(40, Math.abs(x2 - x1) / 2) };
}

// The box of node `id` takes the focus again after a redraw.
export function focusNodeBox(id) {
  const again = document.querySelector(`[data-node="${id}"]`);
  if (again) again.focus();
}

export function renderGraph() {
  shownBoxes = graphNodes();
  const byId = {};
  shownBoxes.forEach((n) => { byId[n.id] = n; });
  // A chain node no audio connection reaches or leaves plays nothing: it says so, and is drawn
  // clear of the wires, so it never looks wired in.
  const linked = new Set();
  (state.graph.edges || []).filter(isAudioEdge).forEach((e) => { linked.add(e.fromId); linked.add(e.toId); });
  shownBoxes.forEach((n) => {
    if (n.kind !== "chain" || linked.has(n.id)) return;
    n.unconnected = true;
    n.sub = "Not connected";
    for (let k = 0; k < 12 && liesOnAWire(n, byId); k++) n.y += boxHeight + 16;
  });
  const svg = $("graph"), edgesG = $("graphEdges"), nodesG = $("graphNodes");
  edgesG.textContent = ""; nodesG.textContent = "";

  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  shownBoxes.forEach((n) => { minX = Math.min(minX, n.x); minY = Math.min(minY, n.y); maxX = Math.max(maxX, n.x + boxWidth); maxY = Math.max(maxY, n.y + boxHeight); });
  (state.graph.activeGroups || []).forEach((g) => { minX = Math.min(minX, g.bx); minY = Math.min(minY, g.by); maxX = Math.max(maxX, g.bx + g.bw); maxY = Math.max(maxY, g.by + g.bh); });
  if (!isFinite(minX)) { minX = minY = 0; maxX = 400; maxY = 200; }
  const pad = 30;
  svg.setAttribute("viewBox", [minX - pad, minY - pad, Math.max(300, maxX - minX + 2 * pad), Math.max(150, maxY - minY + 2 * pad)].join(" "));

  // Node groups: a labelled frame behind their members.
  const groupsG = $("graphGroups");
  groupsG.textContent = "";
  (state.graph.activeGroups || []).forEach((g) => {
    el("rect", { x: g.bx, y: g.by, width: Math.max(0, g.bw), height: Math.max(0, g.bh), class: "group" }, groupsG);
    const label = el("text", { x: g.bx + 8, y: g.by + 16, class: "groupName" }, groupsG);
    label.textContent = g.name || "Group";
  });

  (state.graph.edges || []).forEach((e) => {
    const a = byId[e.fromId], b = byId[e.toId];
    if (!a || !b) return;
    const { x1, y1, x2, y2, dx } = wireCurve(a, b);
    const path = el("path", { d: `M${x1},${y1} C${x1 + dx},${y1} ${x2 - dx},${y2} ${x2},${y2}`,
                              class: "edge" + (e.toParamIdx >= 0 || e.toHandle ? " mod" : "") + (e.fromId.startsWith("midi-") ? " midi" : "") + (state.selectedEdge === e.id ? " selected" : "") }, edgesG);
    path.dataset.edge = e.id;
    path.addEventListener("pointerdown", (ev) => { ev.stopPropagation(); selectEdge(e.id); });
  });

  shownBoxes.forEach((n) => {
    const g = el("g", { class: "node " + n.kind + (state.selected === n.id ? " selected" : "") + (n.enabled ? "" : " disabled") + (n.unconnected ? " unconnected" : "")
                            + (state.picked.size > 1 && state.picked.has(n.id) ? " picked" : ""),
                        transform: `translate(${n.x},${n.y})`, tabindex: 0, role: "button", "aria-label": n.title + ", " + n.sub }, nodesG);
    g.dataset.node = n.id;
    el("rect", { width: boxWidth, height: boxHeight }, g);
    const t = el("text", { x: 10, y: 18 }, g); t.textContent = n.title.length > 20 ? n.title.slice(0, 19) + "\u2026" : n.title;
    const s = el("text", { x: 10, y: 35, style: "font-size:10px;fill:#667085" }, g); s.textContent = n.sub;
    if (n.kind !== "osc" && n.kind !== "mod" && n.kind !== "midi") el("circle", { class: "port in", cx: 0, cy: boxHeight / 2, r: 6 }, g);
    if (!n.inputOnly) {
      const out = el("circle", { class: "port out", cx: boxWidth, cy: boxHeight / 2, r: 6 }, g);
      out.addEventListener("pointerdown", (ev) => startWire(ev, n));
    }
    g.addEventListener("pointerdown", (ev) => startMove(ev, n, g));
    g.addEventListener("focus", () => { if (state.selected !== n.id) selectNode(n.id, false); });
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
  state.graph.nodePositions[id] = { x, y };
  return lx.send("graphSetNodePosition", { nodeId: id, x, y });
}

function startMove(ev, n, g) {
  if (ev.button !== 0) return;
  ev.preventDefault();
  if (ev.shiftKey) { togglePick(n.id); return; }
  state.gathering = false;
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
    focusNodeBox(n.id);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

function startWire(ev, n) {
  ev.stopPropagation(); ev.preventDefault();
  const wire = $("dragWire");
  const x1 = n.x + boxWidth, y1 = n.y + boxHeight / 2;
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

export function connect(fromId, toId) {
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
    focusNodeBox(n.id);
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

export function removeNode(id) {
  const c = parseChainId(id);
  if (c) return lx.send("chainRemoveNode", { oscIdx: c.osc, nodeIdx: c.node }).then(() => { if (state.selected === id) selectNode(null); });
  const osc = parseOscId(id);
  if (osc !== null) return lx.send("oscDelete", { oscIdx: osc });
  if (id.startsWith("mod-")) return lx.send("modulationDelete", { id });
  if (id.startsWith("midi-")) return lx.send("midiNodeDelete", { id });
  return Promise.resolve();
}

export function selectNode(id, redraw) {
  state.selected = id;
  state.selectedEdge = null;
  if (!state.gathering) state.picked = new Set(id ? [id] : []);
  renderGroupRow();
  if (redraw !== false) renderGraph();
  else document.querySelectorAll(".node").forEach((g) => {
    g.classList.toggle("selected", g.dataset.node === id);
    g.classList.toggle("picked", state.picked.size > 1 && state.picked.has(g.dataset.node));
  });
  renderNodeForm();
}

function selectEdge(id) {
  state.selectedEdge = id;
  renderGraph();
  $("edgeSelect").value = id;
}

$("graph").addEventListener("pointerdown", (e) => { if (e.target === $("graph")) { state.selectedEdge = null; state.gathering = false; selectNode(null); } });
$("graph").addEventListener("keydown", (e) => {
  if ((e.key === "Delete" || e.key === "Backspace") && state.selectedEdge && !e.target.closest("[data-node]")) {
    e.preventDefault();
    lx.send("graphRemoveEdge", { edgeId: state.selectedEdge });
  }
});

export function nodeLabel(id) {
  const n = shownNode(id);
  const at = n && n.kind === "chain" ? parseChainId(id) : null;
  return n ? n.title + (at ? " (" + oscillatorName(at.osc) + ", node " + (at.node + 1) + ")" : "") : id;
}

function renderConnectRow() {
  const from = $("connectFrom"), to = $("connectTo"), edges = $("edgeSelect");
  const keepFrom = from.value, keepTo = to.value;
  from.textContent = ""; to.textContent = ""; edges.textContent = "";
  shownBoxes.forEach((n) => { if (!n.inputOnly) from.append(new Option(nodeLabel(n.id), n.id)); });
  if (keepFrom) from.value = keepFrom;
  renderConnectTargets(keepTo);
  (state.graph.edges || []).forEach((e) => edges.append(new Option(nodeLabel(e.fromId) + " \u2192 " + nodeLabel(e.toId), e.id)));
  if (state.selectedEdge) edges.value = state.selectedEdge;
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
  shownBoxes.forEach((n) => {
    const takesAudio = n.kind === "chain" || n.kind === "master";
    const takesModulation = n.kind === "chain" || n.kind === "osc" || (n.kind === "mod" && n.id !== from);
    const takesNotes = n.kind === "osc" || (n.kind === "chain" && noteTakingTypes.includes(n.node.type));
    if (playing ? takesNotes : modulating ? takesModulation : takesAudio) to.append(new Option(nodeLabel(n.id), n.id));
  });
  if (keep && [...to.options].some((o) => o.value === keep)) to.value = keep;
  renderConnectParams();
}

export function modulationTargetNames(target) {
  if (!target) return [];
  if (target.kind === "osc") return oscModNames;
  if (target.kind === "mod") return metaModNames;
  // By the index a modulation edge names; the values a type does not use are left out.
  const names = [];
  (target.node ? nodeTypeValues(target.node.type) : []).forEach((p) => { names[p.index] = p.name; });
  return names;
}

function renderConnectParams() {
  const from = $("connectFrom").value, to = $("connectTo").value, select = $("connectParam");
  const names = modulationTargetNames(shownNode(to));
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
  const id = state.selectedEdge || $("edgeSelect").value;
  if (id) lx.send("graphRemoveEdge", { edgeId: id });
});

// Adding a node: the chain of the chosen oscillator takes it; a new node sits right of the
// last one of that chain.
LX_NODE_TYPES.forEach((t, id) => $("addType").append(new Option(t[0], String(id))));
for (let i = 0; i < numOscillators; i++) $("addOsc").append(new Option("OSC " + (i + 1), String(i)));

// Taken from the state rather than from what was last drawn: a node added a moment ago has no
// box yet, and the next one must not land on it.
function chainEnd(osc, nodes) {
  const chain = state.chains[osc];
  const count = chain ? chain.nodes.length : 0;
  const last = count > 0 ? chainNodeId(osc, count - 1) : oscNodeId(osc);
  const n = nodes.find((x) => x.id === last);
  return n ? { x: n.x + 210, y: n.y } : { x: 250, y: 40 + osc * 80 };
}

// A node added, placed (and wired in by the callers) is one step of the undo history.
export function addNode(typeId, osc, place) {
  return lx.asOneStep(() => addAndPlaceNode(typeId, osc, place));
}

async function addAndPlaceNode(typeId, osc, place) {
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
  const chain = state.chains[osc] || (state.chains[osc] = { nodeCount: 0, nodes: [] });
  if (chain.nodes.length <= data.nodeIdx) {
    chain.nodes[data.nodeIdx] = { type: LX_NODE_TYPES[typeId][0], typeId, enabled: true, useMixPoint: false, params: [0, 0, 0, 0, 0, 0, 0, 0], mods: [] };
    chain.nodeCount = chain.nodes.length;
  }
  return id;
}

$("addNode").addEventListener("click", async () => {
  const osc = Number($("addOsc").value);
  const id = await lx.asOneStep(async () => {
    const added = await addNode(Number($("addType").value), osc).catch(() => null);
    if (added) await wireAtChainEnd(osc, added).catch(() => null);
    return added;
  });
  if (id) selectNode(id);
});

// Plain audio connections: output 0 to input 0, no parameter or named input.
const isSeriesEdge = (e) => !(e.toParamIdx >= 0) && !e.toHandle && !(e.fromPort > 0) && !(e.toPort > 0);
const isAudioEdge = (e) => !(e.toParamIdx >= 0) && !e.toHandle && !e.fromId.startsWith("mod-") && !e.fromId.startsWith("midi-");

// The last node of an oscillator's signal path: from the oscillator along plain connections
// through the nodes of its own chain (`except` left out).
function chainTail(osc, except) {
  let at = oscNodeId(osc);
  const seen = new Set([at]);
  for (;;) {
    const next = (state.graph.edges || []).find((e) => {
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
  const onward = (state.graph.edges || []).filter((e) => isSeriesEdge(e) && e.fromId === tail && e.toId !== id);
  for (const e of onward) {
    await lx.call("graphRemoveEdge", { edgeId: e.id });
    await lx.call("graphAddEdge", { fromId: id, fromPort: 0, toId: e.toId, toPort: 0 });
  }
  await lx.call("graphAddEdge", { fromId: tail, fromPort: 0, toId: id, toPort: 0 });
}

// Whether a node's box lies on the drawn path of an audio connection it is no part of.
function liesOnAWire(n, byId) {
  return (state.graph.edges || []).some((e) => {
    const a = byId[e.fromId], b = byId[e.toId];
    if (!a || !b || a === n || b === n || !isAudioEdge(e)) return false;
    const { x1, y1, x2, y2, dx } = wireCurve(a, b);
    for (let k = 0; k <= 24; k++) {
      const t = k / 24, u = 1 - t;
      const x = u * u * u * x1 + 3 * u * u * t * (x1 + dx) + 3 * u * t * t * (x2 - dx) + t * t * t * x2;
      const y = u * u * u * y1 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y2;
      if (x > n.x - 8 && x < n.x + boxWidth + 8 && y > n.y - 8 && y < n.y + boxHeight + 8) return true;
    }
    return false;
  });
}

// Puts a new node on the selected connection: from -> new -> to.
export async function insertOnEdge(edgeId, typeId) {
  const e = (state.graph.edges || []).find((x) => x.id === edgeId);
  if (!e) throw new Error("no connection selected");
  const id = await lx.asOneStep(() => insertNodeOn(e, edgeId, typeId));
  if (id) selectNode(id);
  return id;
}

async function insertNodeOn(e, edgeId, typeId) {
  const fromOsc = parseOscId(e.fromId), fromChain = parseChainId(e.fromId);
  const osc = fromOsc !== null ? fromOsc : fromChain ? fromChain.osc : Number($("addOsc").value);
  const a = shownNode(e.fromId), b = shownNode(e.toId);
  const place = a && b ? { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 + 70 } : null;
  const id = await addNode(typeId, osc, place);
  if (!id) return null;
  await lx.call("graphRemoveEdge", { edgeId });
  await lx.call("graphAddEdge", { fromId: e.fromId, fromPort: e.fromPort || 0, toId: id, toPort: 0 });
  await lx.call("graphAddEdge", { fromId: id, fromPort: 0, toId: e.toId, toPort: e.toPort || 0 });
  return id;
}

$("insertNode").addEventListener("click", () => {
  const edgeId = state.selectedEdge || $("edgeSelect").value;
  insertOnEdge(edgeId, Number($("addType").value)).catch((e) => lx.report(e.message));
});
$("addMod").addEventListener("click", () => lx.send("modulationCreate"));
$("addMidi").addEventListener("click", async () => {
  const data = await lx.send("midiNodeCreate");
  if (data && data.id) selectNode(data.id);
});

