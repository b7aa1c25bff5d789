// The samples panel: the sample folder's files to audition and load into the selected Sample
// Rack cell, Sample Instrument or drum piece, that target's waveform and its own settings, and
// the progress of samples decoding in the background.
import { $, state, selectedChainNode } from "./store.js";
import { formatValue, noteName } from "./values.js";
import { button, keyed, fieldset, labelled, controlRow, numberField, checkField, redrawKeepingFocus, fitCanvas, showStatus } from "./controls.js";
import { nodeLabel } from "./graph.js";

export function renderBrowserRoot(path) { $("browserRoot").textContent = path || "No sample folder chosen"; }
$("browserChoose").addEventListener("click", () => lx.send("sampleBrowserChooseRoot"));
// The folder is read again with the root the synthesizer holds now (a session or host may have set it).
$("browserRefresh").addEventListener("click", async () => {
  await lx.send("sampleBrowserRefreshTree");
  const root = await lx.send("sampleBrowserGetRoot");
  if (root) { state.browserRoot = root.rootPath; renderBrowserRoot(root.rootPath); }
  return listFolder(state.browserRoot || "");
});

export async function listFolder(path) {
  state.browserFolder = { root: state.browserRoot, path };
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
  // Names that are not UTF-8 text cannot be opened by name here: the person hears of them.
  const unnamed = (data && data.namesNotListed) || 0;
  if (unnamed > 0) {
    const li = document.createElement("li");
    li.className = "hint";
    li.textContent = unnamed + (unnamed === 1 ? " entry" : " entries") + " here not shown: the name is not UTF-8 text; rename to load";
    list.append(li);
  }
}

// The selected Sample Rack cell, Sample Instrument or drum piece a browser file loads into.
const drumPieces = ["Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim"];
const loadKinds = { "Sample Rack": "rack", "Sample Instrument": "instrument", "Drums": "drums" };

function loadTarget() {
  const sel = selectedChainNode();
  const kind = sel && loadKinds[sel.node.type];
  return kind ? { kind, oscIdx: sel.at.osc, nodeIdx: sel.at.node } : null;
}

function loadChoice(labelText, key, names) {
  const select = document.createElement("select");
  names.forEach((n, i) => select.append(new Option(n, String(i))));
  select.value = String(state.load[key]);
  select.setAttribute("aria-label", labelText);
  select.dataset.load = key;
  select.addEventListener("change", () => { state.load[key] = parseInt(select.value, 10); showSampleWave(); });
  const label = document.createElement("label");
  label.append(labelText + " ", select);
  return label;
}

export function renderLoadTarget() {
  const row = $("loadTarget");
  row.textContent = "";
  const target = loadTarget();
  document.querySelectorAll("#browserList .loadButton").forEach((b) => { b.disabled = !target; });
  showSampleWave();
  if (!target) { row.innerHTML = '<span class="hint">Select a Sample Rack, Sample Instrument or Drums node to load files into it.</span>'; return; }
  row.append("Into " + nodeLabel(state.selected));
  const count = (n, name) => Array.from({ length: n }, (_, i) => name + " " + (i + 1));
  if (target.kind === "rack") row.append(loadChoice("cell", "cellIdx", count(16, "Cell")));
  if (target.kind === "drums") row.append(loadChoice("piece", "piece", drumPieces), loadChoice("sample", "sampleSlot", count(3, "Sample")));
}

// The target's sample drawn from its peaks (a minimum and a maximum per bin, one bin per pixel
// column) as the synthesizer measures them; an empty target is only named, never asked for.

// The selected node's entry in the sample bank `name` ("sampleRacks", "sampleInstruments", "drums").
function bankEntryOf(node, name) {
  const slot = { sampleRacks: node.sampleRackSlotIndex, sampleInstruments: node.sampleInstrumentSlotIndex, drums: node.drumsSlotIndex }[name];
  return (state.sampleBanks[name] || []).find((r) => r.slot === slot);
}

function targetSample(target) {
  const node = selectedChainNode().node;
  const at = { oscIdx: target.oscIdx, nodeIdx: target.nodeIdx };
  if (target.kind === "rack") {
    const rack = bankEntryOf(node, "sampleRacks");
    return { what: "Cell " + (state.load.cellIdx + 1), sample: rack && rack.cells[state.load.cellIdx],
             fn: "sampleRackGetWaveform", args: Object.assign(at, { cellIdx: state.load.cellIdx }) };
  }
  if (target.kind === "drums") {
    const kit = bankEntryOf(node, "drums");
    const piece = kit && kit.pieces[state.load.piece];
    return { what: drumPieces[state.load.piece] + " sample " + (state.load.sampleSlot + 1), sample: piece && piece.samples[state.load.sampleSlot],
             fn: "drumsGetWaveform", args: Object.assign(at, { piece: state.load.piece, sampleSlot: state.load.sampleSlot }) };
  }
  return { what: "The instrument", sample: bankEntryOf(node, "sampleInstruments"), fn: "sampleInstrumentGetWaveform", args: at };
}

function drawSampleWave(canvas, peaks) {
  const { g, w, h } = fitCanvas(canvas);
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
    state.sampleWave = null;
    text.textContent = t.what + ": no sample";
    drawSampleWave(canvas, []);
    return;
  }
  const bins = Math.max(16, Math.min(4096, Math.round(canvas.clientWidth * devicePixelRatio) || 256));
  const key = JSON.stringify([t.fn, t.args, sample.filePath, sample.durationMs, bins]);
  if (!state.sampleWave || state.sampleWave.key !== key) {
    const asked = state.sampleWave = { key, peaks: null, durationMs: 0 };
    // The bank's copy lags the synthesizer by up to a tick: a sample cleared meanwhile has no
    // waveform to give, and the bank's next word redraws the target.
    const data = await lx.call(t.fn, Object.assign({ peakBins: bins }, t.args), ["no buffer", "no waveform"]).catch(() => null);
    if (state.sampleWave !== asked) return;   // a newer target was asked for meanwhile
    if (!data) {
      state.sampleWave = null;
      text.textContent = t.what + ": no sample";
      drawSampleWave(canvas, []);
      return;
    }
    asked.peaks = Array.isArray(data.peaks) ? data.peaks : [];
    asked.durationMs = Number(data.durationMs) || 0;
  }
  if (!state.sampleWave.peaks) return;
  text.textContent = t.what + ": " + (sample.displayName || "sample") + " \u00b7 " + formatValue(state.sampleWave.durationMs / 1000, "s");
  drawSampleWave(canvas, state.sampleWave.peaks);
}
export const applySampleBanks = (name) => (p) => { state.sampleBanks[name] = p[name] || []; showSampleWave(); };

// The target's own settings, edited through its bank's functions. A rack cell's and an
// instrument's function replaces all of their numbers, so each change sends the others as the
// synthesizer last told them (kept in the bank's copy until its next word).
const noteText = (n) => (n >= 0 && n <= 127 ? noteName(n) : "none");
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
  const play = keyed(button("Preview", "Preview " + what, preview), "preview");
  const empty = keyed(button("Clear", "Clear " + what, clear), "clear");
  play.disabled = empty.disabled = !loaded;
  box.append(controlRow(play, empty));
}

function renderSampleForm(target) {
  const form = $("sampleForm");
  form.textContent = "";
  const node = selectedChainNode().node;
  const at = { oscIdx: target.oscIdx, nodeIdx: target.nodeIdx };

  if (target.kind === "rack") {
    const rack = bankEntryOf(node, "sampleRacks");
    const cellIdx = state.load.cellIdx, cell = rack && rack.cells[cellIdx];
    if (!cell) return;
    const keys = ["midiNote", "startMs", "endMs", "volumeDb", "fadeInMs", "fadeOutMs"];
    const set = (key) => (v) => {
      cell[key] = key === "midiNote" ? wholeNote(v) : v;
      const args = Object.assign({ cellIdx }, at);
      keys.forEach((k) => { args[k] = cell[k]; });
      lx.send("sampleRackSetCell", args);
    };
    const box = fieldset("Cell " + (cellIdx + 1) + " settings", form);
    box.append(sampleNumber("Note", "midiNote", cell.midiNote, set("midiNote"), { integer: true, min: -1, max: 127, text: (v) => noteText(wholeNote(v)) }));
    sampleTimes(box, cell, set, (v) => msText(v, v < 0));
    const cellArgs = Object.assign({ cellIdx }, at);
    sampleActions(box, cell.loaded, "cell " + (cellIdx + 1), () => lx.send("sampleRackPreviewCell", cellArgs),
                  () => lx.send("sampleRackClearCell", cellArgs));
    return;
  }

  if (target.kind === "instrument") {
    const instrument = bankEntryOf(node, "sampleInstruments");
    if (!instrument) return;
    const keys = ["startMs", "endMs", "volumeDb", "fadeInMs", "fadeOutMs", "originalPitch", "noteMode"];
    const set = (key) => (v) => {
      instrument[key] = key === "originalPitch" ? Math.max(0, wholeNote(v)) : v;
      const args = Object.assign({}, at);
      keys.forEach((k) => { args[k] = instrument[k]; });
      lx.send("sampleInstrumentSetConfig", args);
    };
    const box = fieldset("Instrument settings", form);
    sampleTimes(box, instrument, set, (v) => msText(v, v < 0));
    box.append(sampleNumber("Original pitch", "originalPitch", instrument.originalPitch, set("originalPitch"),
                            { integer: true, min: 0, max: 127, text: (v) => noteText(Math.max(0, wholeNote(v))) }));
    const mode = keyed(document.createElement("select"), "noteMode");
    [["classic", "Held while the note is"], ["one-shot", "Plays to its end"]].forEach(([value, text]) => mode.append(new Option(text, value)));
    mode.value = instrument.noteMode === "one-shot" ? "one-shot" : "classic";
    mode.setAttribute("aria-label", "Note mode");
    mode.addEventListener("change", () => set("noteMode")(mode.value));
    const row = labelled("Note mode", mode);
    row.className = "row";
    box.append(row);
    sampleActions(box, instrument.loaded, "the instrument's sample", () => lx.send("sampleInstrumentPreview", at),
                  () => lx.send("sampleInstrumentClearSample", at));
    return;
  }

  const kit = bankEntryOf(node, "drums");
  const piece = kit && kit.pieces[state.load.piece];
  if (!piece) return;
  const pieceArgs = Object.assign({ piece: state.load.piece }, at);
  const setPiece = (key) => (v) => { piece[key] = v; lx.send("drumsSetPiece", Object.assign({ [key]: v }, pieceArgs)); };
  const pieceBox = fieldset(drumPieces[state.load.piece], form);
  pieceBox.append(sampleCheck("Muted", "muted", piece.muted, setPiece("muted")),
                  sampleCheck("Soloed", "soloed", piece.soloed, setPiece("soloed")),
                  sampleCheck("Send to mix", "sendToMix", piece.sendToMix, setPiece("sendToMix")));
  // The kit reads the pedal's controller from the Hi-Hat alone.
  if (drumPieces[state.load.piece] === "Hi-Hat")
    pieceBox.append(sampleNumber("Pedal CC", "footCc", piece.footCc, (v) => setPiece("footCc")(Math.max(0, Math.min(127, Math.round(v)))),
                                 { integer: true, min: 0, max: 127, text: () => "" }));

  const sampleSlot = state.load.sampleSlot, sample = piece.samples[sampleSlot];
  const slotArgs = Object.assign({ sampleSlot }, pieceArgs);
  const notes = (piece.notes || []).filter((m) => m.sampleSlot === sampleSlot).map((m) => m.note);
  const sampleBox = fieldset(drumPieces[state.load.piece] + " sample " + (sampleSlot + 1), form);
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
  sampleActions(sampleBox, sample.loaded, drumPieces[state.load.piece] + " sample " + (sampleSlot + 1),
                () => lx.send("drumsPreviewPiece", slotArgs), () => lx.send("drumsClearSample", slotArgs));
  const kitBox = fieldset("Kit", form);
  kitBox.append(sampleNumber("Mix volume", "mixVolumeDb", kit.mixVolumeDb, (v) => { kit.mixVolumeDb = v; lx.send("drumsSetMix", Object.assign({ volumeDb: v }, at)); },
                             { range: true, min: -60, max: 12, unit: "dB" }));
}

function loadSample(path) {
  const target = loadTarget();
  if (!target) return null;
  const args = Object.assign({ path }, target);
  if (target.kind === "rack") args.cellIdx = state.load.cellIdx;
  if (target.kind === "drums") { args.piece = state.load.piece; args.sampleSlot = state.load.sampleSlot; }
  return selectForNode(args);
}

// These refusals come with the load's own status, which names the file and says why as the reply
// does: shown in the status line once, however the reply and that status are ordered.
const namedLoadRefusals = ["file not found", "load failed"];
export function selectForNode(args) {
  return lx.call("sampleBrowserSelectForNode", args, namedLoadRefusals).catch(() => null);
}

// Samples decode in the background: their progress, then what came of them. A load that failed
// is told in the status line too, naming the file, which the call's own refusal there does not.
export function showSampleLoad(p) {
  const name = String(p.path || "").split(/[\\/]/).pop();
  const failed = p.finished && !p.ok ? (p.error || "Could not load " + name) : "";
  $("sampleLoad").textContent = !p.finished ? "Loading " + name + "\u2026 " + Math.round((p.progress || 0) * 100) + "%"
    : p.ok ? "Loaded " + name : failed;
  if (failed) showStatus(failed, true);
}
