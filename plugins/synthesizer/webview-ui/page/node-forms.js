// The selected node's form, drawn from its JSON and its type's description: a chain node's name,
// on/off, mix point, values and settings blocks (an FX Split's branches, a VST3 plug-in's own
// parameters), a modulation node's curve and routes, or a MIDI node's form. The master rack draws
// its slots' values and splits with the same parts.
import { $, state, nodeTypeValues, parseOscId, selectedChainNode } from "./store.js";
import { fieldName, unitOfKey, noteName } from "./values.js";
import { button, keyed, fieldset, labelled, controlRow, numberField, checkField, choiceField } from "./controls.js";
import { renderGraph, nodeLabel, removeNode, shownNode, modulationTargetNames } from "./graph.js";
import { renderMidiNodeForm } from "./midi-node-form.js";
import { renderLoadTarget } from "./samples.js";

const standardKeys = new Set(["type", "typeId", "id", "enabled", "useMixPoint", "params", "mods", "pluginSlotIndex",
                              "sampleRackSlotIndex", "sampleInstrumentSlotIndex", "drumsSlotIndex", "branches"]);

// A field of a node's settings block, edited through its family's function when the family has
// one for it (LX_NODE_SETTERS), shown otherwise. A field the function sets only while a flag of
// the block is on (or off) is left out while the function sets its other form; changing a flag
// draws the block again.
function blockFields(container, blockKey, block, at, described) {
  const setters = (window.LX_NODE_SETTERS && LX_NODE_SETTERS[blockKey]) || {};
  const viewOnly = new Set((window.LX_VIEW_SETTINGS && LX_VIEW_SETTINGS[blockKey]) || []);
  const drawnBy = new Set(Object.values(setters).map((s) => s[4] && (s[4].when || (s[4].choices && s[4].choices.by)))
                                                .filter(Boolean).map((w) => w.replace("!", "")));
  Object.keys(block).forEach((key) => {
    if ((described && described.has(key)) || viewOnly.has(key)) return;
    const value = block[key];
    const setter = setters[key];
    const shown = (setter && setter[4]) || {};
    if (shown.when && !block[shown.when.replace("!", "")] !== shown.when.startsWith("!")) return;
    const send = (v) => {
      block[key] = v;
      const args = { oscIdx: at.osc, nodeIdx: at.node };
      args[setter[1]] = v;
      lx.send(setter[0], args);
      if (drawnBy.has(key)) {
        container.textContent = "";
        blockFields(container, blockKey, block, at, described);
      }
    };
    const name = shown.name || fieldName(key);
    const unit = shown.unit || unitOfKey(key);
    const integer = setter && Number.isInteger(setter[2]) && Number.isInteger(setter[3]) && setter[3] - setter[2] <= 16 && Number.isInteger(value);
    if (typeof value === "boolean") container.append(checkField(name, value, send, !setter));
    else if (typeof value === "number" && setter && (shown.choices || unit === "note")) {
      const values = shown.values || Array.from({ length: setter[3] - setter[2] + 1 }, (_, k) => setter[2] + k);
      const listed = shown.choices && shown.choices.by ? shown.choices.lists[block[shown.choices.by]] || [] : shown.choices;
      const names = typeof listed === "string" ? LX_CHOICE_LISTS[listed] : listed || values.map(noteName);
      container.append(choiceField(name, names, Math.max(0, values.indexOf(value)), (k) => send(values[k])));
    } else if (typeof value === "number") container.append(numberField(name, value, send, setter ? { min: setter[2], max: setter[3], unit, integer } : { readOnly: true, unit }));
    else if (value && typeof value === "object") {
      const sub = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = fieldName(key) + (Array.isArray(value) ? " (" + value.length + ")" : "");
      const pre = document.createElement("pre");
      pre.textContent = JSON.stringify(value, null, 1).slice(0, 4000);
      sub.append(summary, pre);
      container.append(sub);
    }
  });
}

// A node's values as its type's description names them; `send(index, value)` sets one wherever
// the type keeps it. Those kept in a settings block (`block` and `key`) show with that block,
// unless `withBlocks` asks for every value here (a split branch's node has no block form).
function genericFields(container, node, send, mark, withBlocks) {
  nodeTypeValues(node.type).forEach((p) => {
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

// The described values first, then each settings block as its family's functions edit it at
// `at` (a chain and a node in it), the block's described values among them; `ownBlocks` draws
// the blocks that have a form of their own.
export function nodeSettings(form, node, at, send, mark, ownBlocks) {
  const described = nodeTypeValues(node.type);
  if (described.some((p) => !p.block)) {
    genericFields(fieldset("Parameters", form), node, send, mark);
  }

  const blockKeys = Object.keys(node).filter((key) => !standardKeys.has(key) && node[key] && typeof node[key] === "object");
  blockKeys.forEach((key) => {
    const box = fieldset(node.type + " settings", form);
    box.dataset.block = key;
    const inBlock = described.filter((p) => p.block === key);
    inBlock.forEach((p) => box.append(describedField(node, p, send, mark)));
    if (ownBlocks && ownBlocks[key]) ownBlocks[key](box, node[key]);
    else {
      const fields = document.createElement("div");
      box.append(fields);
      blockFields(fields, key, node[key], at, new Set(inBlock.map((p) => p.key)));
    }
  });
}

export function renderNodeForm() {
  renderLoadTarget();
  const form = $("nodeForm");
  form.textContent = "";
  const sel = selectedChainNode();
  if (!state.selected) { $("nodeTitle").textContent = "Selected node"; form.innerHTML = '<p class="hint">Select a node in the graph.</p>'; return; }
  $("nodeTitle").textContent = nodeLabel(state.selected);
  if (!sel) {
    const osc = parseOscId(state.selected);
    if (osc !== null) {
      const card = document.querySelector(`.osc[data-osc="${osc}"]`);
      form.innerHTML = '<p class="hint">The oscillator\u2019s settings are in the Oscillators panel.</p>';
      if (card) card.scrollIntoView({ block: "nearest" });
    } else if (state.selected.startsWith("mod-")) {
      const m = (state.graph.modulationNodes || []).find((x) => x.id === state.selected);
      if (m) modulationForm(form, m);
    } else if (state.selected.startsWith("midi-")) {
      const m = (state.graph.midiNodes || []).find((x) => x.id === state.selected);
      if (m) renderMidiNodeForm(form, m, renderNodeForm, (state.graph.edges || []).some((e) => e.fromId === m.id));
    } else {
      form.innerHTML = '<p class="hint">Nothing to set here.</p>';
    }
    appendRemove(form);
    return;
  }
  const { at, node } = sel;
  const where = { oscIdx: at.osc, nodeIdx: at.node };
  const name = document.createElement("input");
  name.type = "text";
  name.setAttribute("aria-label", "Node name");
  name.value = (state.graph.chainNodeNames[at.osc] || [])[at.node] || "";
  name.placeholder = node.type;
  name.addEventListener("change", () => {
    (state.graph.chainNodeNames[at.osc] = state.graph.chainNodeNames[at.osc] || [])[at.node] = name.value;
    lx.send("chainSetNodeName", { ...where, name: name.value });
    renderGraph();
  });
  form.append(controlRow(name));
  form.append(checkField("On", node.enabled, (v) => { node.enabled = v; lx.send("chainSetNodeEnabled", { ...where, enabled: v }); renderGraph(); }));
  form.append(checkField("Mix point", node.useMixPoint, (v) => { node.useMixPoint = v; lx.send("chainSetNodeMixPoint", { ...where, useMixPoint: v }); }));

  nodeSettings(form, node, at, (i, value) => lx.send("chainSetNodeParam", { ...where, paramIdx: i, value }),
               (i) => (node.mods && node.mods[i] && node.mods[i].enabled ? " \u223f" : ""),
               node.branches ? { fxSplit: (block, split) => splitForm(block, split, node.branches, where) } : null);
  if (node.type === "VST3 Plugin") pluginForm(form, node, where);

  const dup = document.createElement("button");
  dup.textContent = "Duplicate";
  dup.addEventListener("click", () => lx.send("chainDuplicateNode", where));
  form.append(controlRow(dup));
  appendRemove(form);
}

// A "VST3 Plugin" node's hosted plug-in: the known plug-ins to load one from, and once it is
// loaded its window, its removal and its parameters (normalised 0..1, as the plug-in takes them).
function pluginForm(form, node, where) {
  const box = fieldset("Plug-in", form);
  box.classList.add("plugin");
  const hosted = (state.pluginNodes || []).find((p) => p.nodeUuid === node.id);

  const pick = keyed(document.createElement("select"), "plugin-pick");
  pick.setAttribute("aria-label", "Known plug-ins");
  const load = keyed(button("Load", "Load the chosen plug-in into this node", () => {
    if (pick.value) lx.send("loadPluginIntoNode", { oscIdx: where.oscIdx, nodeIdx: where.nodeIdx, identifier: pick.value });
  }), "plugin-load");
  const scan = keyed(button("Scan", "Look for VST3 plug-ins in the search folders", () => {
    lx.send("scanVst3").then(() => listKnownPlugins(pick, hosted && hosted.identifier, problems));
  }), "plugin-scan");
  // What the last scan could not list, and why.
  const problems = keyed(document.createElement("ul"), "plugin-scan-problems");
  problems.className = "hint";
  box.append(controlRow(pick, load, scan), problems);
  listKnownPlugins(pick, hosted && hosted.identifier, problems);

  if (!hosted) {
    const hint = document.createElement("p");
    hint.className = "hint";
    hint.textContent = "No plug-in loaded.";
    box.append(hint);
    return;
  }
  const name = document.createElement("span");
  name.className = "plugin-name";
  name.textContent = hosted.displayName + (hosted.ready ? "" : " (loading\u2026)");
  box.append(controlRow(name,
                        keyed(button("Open window", "Open the plug-in\u2019s own window", () => lx.send("openPluginEditor", where)), "plugin-open"),
                        keyed(button("Remove plug-in", "Remove the plug-in from this node", () => lx.send("removePluginFromNode", where)), "plugin-remove")));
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
function listKnownPlugins(pick, current, problems) {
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
    if (problems) {
      problems.textContent = "";
      const lines = (d.scanError ? [d.scanError] : []).concat((d.unlisted || []).map((f) =>
        f.file.split("/").pop() + ": " + f.outcome + (f.problem ? " (" + f.problem + ")" : "")));
      lines.forEach((text) => { const li = document.createElement("li"); li.textContent = text; problems.append(li); });
    }
    if (d.scanning) setTimeout(() => listKnownPlugins(pick, current, problems), 500);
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
  const routes = (state.graph.edges || []).filter((e) => e.fromId === m.id);
  const hint = document.createElement("p");
  hint.className = "hint";
  hint.textContent = routes.length ? "Modulates:" : "Connect its output to a parameter to modulate it.";
  form.append(hint);
  routes.forEach((e) => {
    const names = modulationTargetNames(shownNode(e.toId));
    const text = document.createElement("span");
    text.textContent = nodeLabel(e.toId) + " \u00b7 " + (names[e.toParamIdx] || e.toHandle || "parameter " + e.toParamIdx);
    const remove = document.createElement("button");
    remove.textContent = "Disconnect";
    remove.setAttribute("aria-label", "Disconnect " + text.textContent);
    remove.addEventListener("click", () => lx.send("graphRemoveEdge", { edgeId: e.id }));
    form.append(controlRow(text, remove));
  });
}

function appendRemove(form) {
  if (state.selected === "master-out") return;
  const remove = document.createElement("button");
  remove.textContent = "Remove node";
  remove.addEventListener("click", () => removeNode(state.selected));
  form.append(remove);
}

// An FX Split node, a master slot or a chain node as `where` addresses it: its mode, and for
// each branch the mode uses its gain, mute, solo and its row of effects. Each edit answers with
// the master rack and every chain, branches included.
const splitModes = [["Full signal", ["Branch 1", "Branch 2"]], ["Mid / side", ["Mid", "Side"]],
                    ["Two bands", ["Low", "High"]], ["Three bands", ["Low", "Mid", "High"]]];

export function splitForm(box, split, branches, where) {
  const send = (fn, args) => lx.send(fn, Object.assign({}, where, args));
  const mode = splitModes[split.mode] ? split.mode : 0;
  const modeSelect = keyed(document.createElement("select"), "split-mode");
  splitModes.forEach((m, k) => modeSelect.append(new Option(m[0], String(k))));
  modeSelect.value = String(mode);
  modeSelect.setAttribute("aria-label", "Split mode");
  modeSelect.addEventListener("change", () => send("masterFxSplitSetMode", { mode: parseInt(modeSelect.value, 10) }));
  const modeRow = labelled("Split", modeSelect);
  modeRow.className = "row";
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
    const flags = controlRow(checkField("Mute", split.branchMute[b], (v) => flag("mute", v ? 1 : 0)),
                             checkField("Solo", split.branchSolo[b], (v) => flag("solo", v ? 1 : 0)));
    flags.querySelectorAll("input").forEach((c, k) => keyed(c, "split-" + b + (k ? "-solo" : "-mute")));
    fs.append(flags, numberField("Gain", split.branchGain[b], (v) => flag("gain", v), { min: 0, max: 2, unit: "" }));

    const list = document.createElement("ol");
    list.className = "branchNodes";
    nodes.forEach((n, sub) => {
      const li = document.createElement("li");
      li.dataset.sub = String(sub);
      const title = document.createElement("span");
      title.textContent = (sub + 1) + ". " + n.type;
      const remove = keyed(button("\u2715", "Remove " + title.textContent + " from " + branchName,
                                  () => send("masterFxSplitRemoveBranchNode", { branchIdx: b, subIdx: sub })), "split-" + b + "-remove-" + sub);
      li.append(controlRow(title, remove));
      genericFields(li, n, (k, value) => send("masterFxSplitSetBranchNodeParam", { branchIdx: b, subIdx: sub, paramIdx: k, value }), null, true);
      list.append(li);
    });
    if (!nodes.length) list.innerHTML = '<li class="hint">No effects: the branch passes its signal.</li>';
    fs.append(list);

    // Any effect a master slot takes, except another split.
    const type = keyed(document.createElement("select"), "split-" + b + "-type");
    type.setAttribute("aria-label", "Effect for " + branchName);
    LX_NODE_TYPES.forEach((t, id) => { if (t[1] && t[0] !== "FX Split") type.append(new Option(t[0], String(id))); });
    type.value = state.branchType[b] || type.options[0].value;
    type.addEventListener("change", () => { state.branchType[b] = type.value; });
    const add = keyed(button("Add", "Add the effect to " + branchName,
                             () => send("masterFxSplitAddBranchNode", { branchIdx: b, typeId: parseInt(type.value, 10) })), "split-" + b + "-add");
    add.disabled = nodes.length >= 8;
    fs.append(controlRow(type, add));
    box.append(fs);
  });
}
