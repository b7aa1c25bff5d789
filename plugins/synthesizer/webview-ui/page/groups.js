// Node groups: Shift+click (or Shift+Space on a node) gathers nodes, starting from the selected
// one; while gathering, moving the focus to another node leaves the gathered ones as they are and a
// plain click ends it. The gathered oscillators, chain nodes and modulation nodes are saved as a
// group with the connections among them, framed where they stand, and a saved group is inserted
// as new nodes in a frame of their own.
import { $, state, numOscillators, oscNodeId } from "./store.js";
import { ask, confirmAsk } from "./controls.js";
import { renderGraph, shownNodes, shownNode, focusNodeBox, boxWidth, boxHeight } from "./graph.js";

const groupKinds = { osc: "osc", chain: "chain", mod: "modulation" };

export function togglePick(id) {
  const starting = !state.gathering;
  state.gathering = true;
  if (starting) state.picked = new Set(state.selected ? [state.selected] : []);
  if (!(starting && state.picked.has(id))) { if (state.picked.has(id)) state.picked.delete(id); else state.picked.add(id); }
  renderGraph();
  renderGroupRow();
  focusNodeBox(id);
}

function gathered() {
  return [...state.picked].map((id) => shownNode(id)).filter((n) => n && groupKinds[n.kind]);
}

export function renderGroupRow() {
  const select = $("groupSelect"), keep = select.value || state.groupChoice;
  select.textContent = "";
  (state.graph.groupDefinitions || []).forEach((g) => select.append(new Option(g.name, g.id)));
  if (keep && [...select.options].some((o) => o.value === keep)) select.value = keep;
  const count = gathered().length;
  $("groupSave").disabled = count === 0;
  $("groupInsert").disabled = $("groupDelete").disabled = !select.value;
  $("groupPicked").textContent = count > 1 ? count + " nodes gathered" : "Shift+click or Shift+Space gathers nodes";
}

// The placed groups' frames go back whole, with one more.
function frameGroup(name, bx, by, bw, bh, memberNodeIds) {
  const groups = (state.graph.activeGroups || []).map((g) => ({ id: g.id, name: g.name, bx: g.bx, by: g.by, bw: g.bw, bh: g.bh, memberNodeIds: g.memberNodeIds || [] }));
  groups.push({ id: "group-" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8), name, bx, by, bw, bh, memberNodeIds });
  return lx.send("groupSetActive", { groups });
}

async function saveGroup() {
  const members = gathered();
  if (!members.length) return null;
  const name = await ask("Name of the new group", "Group " + ((state.graph.groupDefinitions || []).length + 1));
  if (name === null) return null;
  const pad = 20, head = 24;
  const ox = Math.min(...members.map((n) => n.x)) - pad, oy = Math.min(...members.map((n) => n.y)) - pad - head;
  const bw = Math.max(...members.map((n) => n.x + boxWidth)) + pad - ox, bh = Math.max(...members.map((n) => n.y + boxHeight)) + pad - oy;
  const ids = new Set(members.map((n) => n.id));
  const edges = (state.graph.edges || []).filter((e) => ids.has(e.fromId) && ids.has(e.toId)).map((e) => {
    const edge = { fromLocalId: e.fromId, toLocalId: e.toId, fromPort: e.fromPort || 0, toPort: e.toPort || 0 };
    if (e.toParamIdx >= 0) edge.toParamIdx = e.toParamIdx;
    return edge;
  });
  const data = await lx.send("groupSave", { name, boundsW: bw, boundsH: bh, edges,
                                           members: members.map((n) => ({ kind: groupKinds[n.kind], localId: n.id, nodeId: n.id, dx: n.x - ox, dy: n.y - oy })) });
  if (!data || !data.groupId) return null;
  state.groupChoice = data.groupId;
  await frameGroup(name, ox, oy, bw, bh, [...ids]);
  return data.groupId;
}

// A copy goes below everything the graph shows, into the chain chosen beside "Add node" when
// it brings no oscillator of its own.
export async function insertGroup(groupId) {
  const def = (state.graph.groupDefinitions || []).find((g) => g.id === groupId);
  if (!def) return null;
  return lx.asOneStep(() => insertGroupCopy(groupId, def));
}

async function insertGroupCopy(groupId, def) {
  let bottom = shownNodes().reduce((m, n) => Math.max(m, n.y + boxHeight), 0);
  (state.graph.activeGroups || []).forEach((g) => { bottom = Math.max(bottom, g.by + g.bh); });
  const anchorX = Math.min(...shownNodes().map((n) => n.x)), anchorY = bottom + 30;
  // A group's oscillators go to oscillators that are switched off. One the graph does not show
  // (past the visible count, unconnected) plays nowhere, so up to one per member is switched off.
  const unseen = [];
  for (let i = state.visibleOscCount; i < numOscillators && unseen.length < (def.memberCount || 0); i++)
    if (state.params["osc_" + (i + 1) + "_enabled"] !== 0 && !state.graph.edges.some((e) => e.fromId === oscNodeId(i) || e.toId === oscNodeId(i))) unseen.push(i);
  for (const i of unseen) await lx.call("oscSetEnabled", { oscIdx: i, enabled: false });
  const data = await lx.send("groupInsert", { groupId, oscIdx: Number($("addOsc").value), anchorX, anchorY });
  if (!data) return null;
  await frameGroup(def.name, anchorX, anchorY, data.boundsW, data.boundsH, data.insertedNodeIds);
  state.picked = new Set(data.insertedNodeIds);
  state.gathering = true;
  renderGraph();
  renderGroupRow();
  return data.insertedNodeIds;
}

$("groupSelect").addEventListener("change", () => { state.groupChoice = $("groupSelect").value; renderGroupRow(); });
$("groupSave").addEventListener("click", () => saveGroup());
$("groupInsert").addEventListener("click", () => insertGroup($("groupSelect").value));
$("groupDelete").addEventListener("click", async () => {
  const option = $("groupSelect").selectedOptions[0];
  if (option && await confirmAsk("Delete the group \u201c" + option.text + "\u201d? Placed copies stay."))
    lx.send("groupDelete", { groupId: option.value });
});

