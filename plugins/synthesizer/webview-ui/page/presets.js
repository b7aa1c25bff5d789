// The preset bar: banks and presets to choose, new, save, save as, duplicate, rename, delete and
// the factory presets restored; undo and redo with their keys.
import { $, state } from "./store.js";
import { ask, confirmAsk, showStatus } from "./controls.js";

// Why the preset database is out, said once on the status line.
let toldDatabaseProblem = "";

export function renderPresets() {
  const p = state.presets;
  if (p.databaseProblem && p.databaseProblem !== toldDatabaseProblem) {
    toldDatabaseProblem = p.databaseProblem;
    lx.report(p.databaseProblem);
  }
  const bank = $("bankSelect");
  bank.textContent = "";
  bank.append(new Option("All banks", ""));
  (p.banks || []).forEach((b) => bank.append(new Option(b.name, String(b.id))));
  // Presets whose bank was deleted are listed under a bank entry of their own.
  if ((p.presets || []).some((x) => !(x.bankId > 0))) bank.append(new Option("No bank", "0"));
  if (![...bank.options].some((o) => o.value === state.bankFilter)) state.bankFilter = "";
  bank.value = state.bankFilter;

  const select = $("presetSelect");
  select.textContent = "";
  const shown = (p.presets || []).filter((x) => state.bankFilter === "" || String(x.bankId > 0 ? x.bankId : 0) === state.bankFilter);
  if (!shown.some((x) => x.id === p.currentPresetId)) select.append(new Option(p.currentPresetId > 0 ? "(other bank)" : "(unsaved)", ""));
  // A preset whose file was removed by hand stays listed as such until it is deleted.
  shown.forEach((x) => select.append(new Option(x.fileMissing ? x.name + " (file missing)" : x.name, String(x.id))));
  select.value = shown.some((x) => x.id === p.currentPresetId) ? String(p.currentPresetId) : "";
  const has = p.currentPresetId > 0;
  ["presetDuplicate", "presetRename", "presetDelete"].forEach((id) => { $(id).disabled = !has; });
  ["bankRename", "bankDelete"].forEach((id) => { $(id).disabled = state.bankFilter === "" || state.bankFilter === "0"; });
}

function currentPreset() {
  return (state.presets.presets || []).find((x) => x.id === state.presets.currentPresetId);
}

// A preset as the questions name it: its name and its bank, which the list may not be showing.
function describePreset(p) {
  if (!p) return "";
  const bank = (state.presets.banks || []).find((b) => b.id === p.bankId);
  return "\u201c" + p.name + "\u201d of " + (bank ? "bank \u201c" + bank.name + "\u201d" : "no bank");
}

function bankArg() {
  return state.bankFilter === "" || state.bankFilter === "0" ? {} : { bankId: Number(state.bankFilter) };
}

$("bankSelect").addEventListener("change", () => { state.bankFilter = $("bankSelect").value; renderPresets(); });
$("presetSelect").addEventListener("change", async () => {
  const id = Number($("presetSelect").value);
  const preset = (state.presets.presets || []).find((x) => x.id === id);
  if (id > 0 && (await lx.send("presetLoad", { presetId: id })) && preset) showStatus("Loaded \u201c" + preset.name + "\u201d");
});
// Factory presets stay as they came: the synthesizer refuses to save over one.
const isFactoryPreset = (p) => !!p && p.author === "Factory";

// Names as the synthesizer keeps them: trimmed, in one Unicode form, so "Café" typed either way
// is one name.
const nameKey = (text) => String(text).trim().normalize("NFC");
// A name the page offers (a copy's "Lead Copy"): the base shortened at the end of a whole
// character so that the name keeps within the 230 bytes of UTF-8 the synthesizer's rule allows.
const maxNameBytes = 230;
const utf8Bytes = (text) => new TextEncoder().encode(text).length;
const continuesCharacter = /^[\p{M}\u200d\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]$/u;
function offeredName(base, suffix) {
  const room = maxNameBytes - utf8Bytes(suffix);
  const chars = Array.from(nameKey(base));
  let end = 0, bytes = 0;
  for (let i = 0; i < chars.length; i++) {
    if (!continuesCharacter.test(chars[i]) && chars[i - 1] !== "\u200d") end = i;
    bytes += utf8Bytes(chars[i]);
    if (bytes > room) return chars.slice(0, end).join("").trimEnd() + suffix;
  }
  return chars.join("") + suffix;
}
const presetNamed = (name, except) => (state.presets.presets || []).find((x) => x.id !== except && nameKey(x.name) === nameKey(name));

// The synthesizer's refusals of a name by the library's name rule, or of a bank's name: the name
// is asked for again with the reason.
const nameRefusals = ["empty name", "name is too long for a file name", "name is not allowed", "name is taken"];
const refusedName = (text) => nameRefusals.some((r) => text === r || text.startsWith(r + ": "));

// Asks for a preset's name until it is one no preset has, or (where `mayReplace`) the person agrees
// to replace a preset of their own, which keeps its bank; an empty name and a factory preset's
// name are asked again. Null when cancelled.
async function askPresetName(title, initial, mayReplace = true) {
  for (;;) {
    const name = await ask(title, initial);
    if (name === null) return null;
    if (nameKey(name) === "") {
      title = "A preset needs a name: " + title.replace(/^A preset needs a name: /, "");
      initial = "";
      continue;
    }
    const taken = presetNamed(name);
    if (!taken) return name;
    if (isFactoryPreset(taken) || !mayReplace) {
      title = "\u201c" + taken.name + "\u201d " + (isFactoryPreset(taken) ? "is a factory preset" : "exists") + ": choose another name";
      initial = offeredName(taken.name, " 2");
    } else if (await confirmAsk("Replace the preset " + describePreset(taken) + "? It stays in its bank.")) {
      return name;
    } else {
      initial = name;
    }
  }
}

// A call that stores a typed name: while the synthesizer refuses the name, it is asked again with
// the reason. `askName(title, initial)` asks (null when cancelled); the reply's data, or null.
async function callWithName(fn, args, title, initial, askName) {
  for (let name = await askName(title, initial); name !== null; name = await askName(title, initial)) {
    try {
      return { name, data: await lx.call(fn, args(name), nameRefusals) };
    } catch (e) {
      const why = String(e.message).slice(fn.length + 2);
      if (!refusedName(why)) return null;
      title = "The name cannot be used: " + why;
      initial = name;
    }
  }
  return null;
}

// Factory presets keep their names and stay: a copy is the person's own to rename or delete.
function refuseFactory(cur, what) {
  if (!isFactoryPreset(cur)) return false;
  showStatus("\u201c" + cur.name + "\u201d is a factory preset and cannot be " + what + ": duplicate it first");
  return true;
}

// Tells what a save did, and shows the preset's bank if another bank is shown.
function confirmSaved(presetId, verb) {
  const preset = (state.presets.presets || []).find((x) => x.id === presetId);
  if (!preset) return;
  const bank = (state.presets.banks || []).find((b) => b.id === preset.bankId);
  if (state.bankFilter !== "" && state.bankFilter !== String(preset.bankId)) { state.bankFilter = String(preset.bankId); renderPresets(); }
  showStatus(verb + " \u201c" + preset.name + "\u201d" + (bank ? " in bank \u201c" + bank.name + "\u201d" : ""));
}

async function saveAsNewPreset(title, initial) {
  const saved = await callWithName("presetSave", (name) => Object.assign({ name }, bankArg()), title, initial, askPresetName);
  if (saved) confirmSaved(saved.data.presetId, "Saved");
}

$("presetNew").addEventListener("click", async () => {
  const made = await callWithName("presetNew", (name) => Object.assign({ name }, bankArg()), "Name of the new preset", "New Preset", askPresetName);
  if (made) confirmSaved(made.data.presetId, "Made");
});
$("presetSaveAs").addEventListener("click", () => {
  const cur = currentPreset();
  saveAsNewPreset("Save as a new preset", cur ? offeredName(cur.name, " 2") : "Untitled");
});
$("presetSave").addEventListener("click", async () => {
  const cur = currentPreset();
  if (isFactoryPreset(cur)) return saveAsNewPreset("Factory presets stay as they came: save a copy as", offeredName(cur.name, " Copy"));
  if (!cur) return saveAsNewPreset("Save as a new preset", "Untitled");
  if (await lx.send("presetSaveOverwrite", { presetId: cur.id })) confirmSaved(cur.id, "Saved");
});
$("presetRestoreFactory").addEventListener("click", async () => {
  if (!(await confirmAsk("Write the factory presets again as they came? Your own presets and the sound playing stay."))) return;
  const data = await lx.send("presetRestoreFactory");
  if (data) showStatus("Factory presets restored");
});
// The copy is named by the person and goes where a save would go.
$("presetDuplicate").addEventListener("click", async () => {
  const cur = currentPreset();
  const copied = await callWithName("presetDuplicate", (name) => Object.assign({ presetId: state.presets.currentPresetId, name }, bankArg()),
                                    "Name for the copy of " + describePreset(cur), offeredName(cur ? cur.name : "Preset", " Copy"),
                                    (title, initial) => askPresetName(title, initial, false));
  if (copied) confirmSaved(copied.data.newPresetId, "Copied to");
});
$("presetRename").addEventListener("click", async () => {
  const cur = currentPreset();
  if (refuseFactory(cur, "renamed")) return;
  // Another preset's name is asked again: a rename never takes a name that is in use.
  const askNewName = async (title, initial) => {
    for (;;) {
      const name = await ask(title, initial);
      const taken = name !== null && presetNamed(name, cur ? cur.id : undefined);
      if (!taken) return name;
      title = describePreset(taken) + " has that name: choose another";
      initial = name;
    }
  };
  const renamed = await callWithName("presetRename", (name) => ({ presetId: state.presets.currentPresetId, newName: name }),
                                     "Rename the preset " + describePreset(cur), cur ? cur.name : "", askNewName);
  if (renamed) showStatus("Renamed \u201c" + (cur ? cur.name : "") + "\u201d to \u201c" + nameKey(renamed.name) + "\u201d");
});
$("presetDelete").addEventListener("click", async () => {
  const cur = currentPreset();
  if (refuseFactory(cur, "deleted")) return;
  if (await confirmAsk("Delete the preset " + describePreset(cur) + "?")
      && (await lx.send("presetDelete", { presetId: state.presets.currentPresetId })))
    showStatus("Deleted \u201c" + (cur ? cur.name : "") + "\u201d");
});
$("bankNew").addEventListener("click", async () => {
  const made = await callWithName("bankCreate", (name) => ({ name }), "Name of the new bank", "New Bank", ask);
  if (made && made.data.bankId > 0) {
    state.bankFilter = String(made.data.bankId);
    renderPresets();
    showStatus("Made the bank \u201c" + nameKey(made.name) + "\u201d");
  }
});
const shownBank = () => (state.presets.banks || []).find((b) => String(b.id) === state.bankFilter);
$("bankRename").addEventListener("click", async () => {
  const bank = shownBank();
  const renamed = await callWithName("bankRename", (name) => ({ bankId: Number(state.bankFilter), newName: name }),
                                     "Rename the bank", bank ? bank.name : "", ask);
  if (renamed) showStatus("Renamed the bank \u201c" + (bank ? bank.name : "") + "\u201d to \u201c" + nameKey(renamed.name) + "\u201d");
});
$("bankDelete").addEventListener("click", async () => {
  const bank = shownBank();
  if (await confirmAsk("Delete the bank \u201c" + (bank ? bank.name : "") + "\u201d? Its presets stay, without a bank.")
      && (await lx.send("bankDelete", { bankId: Number(state.bankFilter) })))
    showStatus("Deleted the bank \u201c" + (bank ? bank.name : "") + "\u201d: its presets are under No bank");
});

// Each button says what it would take back or do again, and rests while there is nothing.
function showHistoryButton(id, verb, can, name, keys) {
  const what = can ? verb + " " + (name || "the last change") : verb;
  $(id).disabled = !can;
  $(id).title = what + " (" + keys + ")";
  $(id).setAttribute("aria-label", what);
}
lx.on("state/undo", (p) => {
  showHistoryButton("undo", "Undo", p.canUndo, p.undo, "Ctrl+Z");
  showHistoryButton("redo", "Redo", p.canRedo, p.redo, "Ctrl+Shift+Z");
});
$("undo").addEventListener("click", () => lx.send("undo"));
$("redo").addEventListener("click", () => lx.send("redo"));
document.addEventListener("keydown", (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.target.matches("input[type=text], input[type=number]")) return;
  const k = e.key.toLowerCase();
  if (k === "z" && !e.shiftKey) { e.preventDefault(); lx.send("undo"); }
  else if (k === "y" || (k === "z" && e.shiftKey)) { e.preventDefault(); lx.send("redo"); }
});

