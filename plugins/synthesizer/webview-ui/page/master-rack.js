// The master rack: its slots in order, each with on/off, up, down and remove; the selected
// slot's parameters below. The synthesizer answers each edit with the whole rack again.
import { $, state, masterRackChain } from "./store.js";
import { button, fieldset, redrawKeepingFocus } from "./controls.js";
import { nodeSettings, splitForm } from "./node-forms.js";

LX_NODE_TYPES.forEach((t, id) => { if (t[1]) $("rackType").append(new Option(t[0], String(id))); });

export function selectRackSlot(i) {
  state.rackSelected = i;
  renderRack();
}

function moveRackSlot(from, to) {
  state.rackSelected = to;
  return lx.send("masterFxMoveNode", { fromSlot: from, toSlot: to });
}

export function renderRack() {
  const slots = state.masterFx.slots || [];
  if (state.rackSelected >= slots.length) state.rackSelected = slots.length - 1;
  const list = $("rackList");
  list.textContent = "";
  slots.forEach((node, i) => {
    const li = document.createElement("li");
    li.dataset.slot = String(i);
    li.className = (i === state.rackSelected ? "selected" : "") + (node.enabled ? "" : " off");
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

function renderRackForm() {
  const form = $("rackForm");
  form.textContent = "";
  const i = state.rackSelected;
  const node = (state.masterFx.slots || [])[i];
  if (!node) return;
  const box = fieldset("Slot " + (i + 1) + " \u00b7 " + node.type);
  nodeSettings(box, node, { osc: masterRackChain, node: i }, (k, value) => lx.send("masterFxSetNodeParam", { slotIdx: i, paramIdx: k, value }),
               null, node.branches ? { fxSplit: (block, split) => splitForm(block, split, node.branches, { slotIdx: i }) } : null);
  form.append(box);
}

$("rackAdd").addEventListener("click", async () => {
  const data = await lx.send("masterFxAddNode", { typeId: parseInt($("rackType").value, 10) });
  if (data && data.slotIdx !== undefined) selectRackSlot(data.slotIdx);
});
