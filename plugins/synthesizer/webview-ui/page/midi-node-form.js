// The selected MIDI node's form: which note engine runs, its scale, tempo and input device, the step
// engines' settings (arpeggio, scale steps, octave arpeggio), the pattern as a step grid of scale
// degrees (rows, above the held note) against steps of the node's grid (columns), and the chords.
// The synthesizer keeps the node; every edit sends the whole pattern or the one setting again, and
// the graph event that follows brings the stored values back.
import { pitchClassNames, noteName } from "./values.js";
import { labelled, fieldset, controlRow } from "./controls.js";

var ticksPerBeat = 96, loopTicks = 1536, maxNotes = 128;
var scales = [
  ["Chromatic", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], ["Major", [0, 2, 4, 5, 7, 9, 11]],
  ["Natural Minor", [0, 2, 3, 5, 7, 8, 10]], ["Harmonic Minor", [0, 2, 3, 5, 7, 8, 11]],
  ["Melodic Minor", [0, 2, 3, 5, 7, 9, 11]], ["Dorian", [0, 2, 3, 5, 7, 9, 10]], ["Phrygian", [0, 1, 3, 5, 7, 8, 10]],
  ["Lydian", [0, 2, 4, 6, 7, 9, 11]], ["Mixolydian", [0, 2, 4, 5, 7, 9, 10]], ["Locrian", [0, 1, 3, 5, 6, 8, 10]],
  ["Major Pentatonic", [0, 2, 4, 7, 9]], ["Minor Pentatonic", [0, 3, 5, 7, 10]], ["Blues", [0, 3, 5, 6, 7, 10]]
];
var tabs = ["Pass-through", "Sequencer", "Chords"];
var modes = ["Arpeggio", "Scale steps", "Pattern", "Octave arpeggio"];
var divisions = [[1, "1/4"], [2, "1/8"], [4, "1/16"], [8, "1/32"], [16, "1/64"], [32, "1/128"]];
var directions = ["Up", "Down", "Up and down", "Down and up", "As played", "Random"];
var reactions = [["Follow", "A new chord goes on from the note after the last one played"],
                 ["Restart", "A new chord ends the sounding notes and starts from its first step"],
                 ["Latch", "Released keys keep playing until the next key starts a new chord"],
                 ["Free", "The steps go on as they were when the chord changes"]];
var maxChordSlots = 32, maxChordNotes = 8;
var devices = null;   // the synthesizer's MIDI input names, asked for once the form first shows

// The note the engine plays for `degree` scale steps above held note `held`.
function degreeNote(scaleId, root, held, degree) {
  var degrees = (scales[scaleId] || scales[0])[1], d = degrees.length;
  var p = (((held - root) % 12) + 12) % 12, i = 0;
  while (i + 1 < d && degrees[i + 1] <= p) i++;
  var total = i + d * ((held - root - p) / 12) + degree;
  var octave = Math.floor(total / d), k = total - octave * d;
  return Math.max(0, Math.min(127, root + degrees[k] + 12 * octave));
}

export function describeMidiNode(node) {
  if (node.activeTab === 0) return "MIDI pass-through";
  if (node.activeTab === 2) return "MIDI chords";
  return "MIDI " + (modes[node.mode] || modes[1]).toLowerCase();
}

var current = null;   // the note whose velocity and length the form shows: {pitch, startTicks}

function stepTicks(node) { return Math.max(1, Math.round(ticksPerBeat / Math.max(1, node.gridDivision || 4))); }

function sendPattern(node) {
  node.notes.sort(function (a, b) { return a.startTicks - b.startTicks || a.pitch - b.pitch; });
  return lx.send("midiNodeSetPattern", { id: node.id, notes: node.notes.map(function (n) {
    return { pitch: n.pitch, startTicks: n.startTicks, lengthTicks: n.lengthTicks, velocity: n.velocity };
  }) });
}

function noteAt(node, pitch, start, ticks) {
  return node.notes.find(function (n) { return n.pitch === pitch && n.startTicks >= start && n.startTicks < start + ticks; });
}

function choice(text, key, options, value, onChange) {
  var select = document.createElement("select");
  options.forEach(function (o) { select.append(new Option(o[1], String(o[0]))); });
  select.value = String(value);
  select.setAttribute("aria-label", text);
  select.addEventListener("change", function () { onChange(parseInt(select.value, 10)); });
  return labelled(text, select, key);
}

function number(text, key, value, min, max, onChange) {
  var input = document.createElement("input");
  input.type = "number";
  input.min = min; input.max = max; input.step = 1;
  input.value = value;
  input.setAttribute("aria-label", text);
  input.addEventListener("change", function () {
    var v = Math.round(parseFloat(input.value));
    if (!isFinite(v)) return;
    v = Math.max(min, Math.min(max, v));
    input.value = v;
    onChange(v);
  });
  return labelled(text, input, key);
}

function flag(text, key, value, onChange) {
  var box = document.createElement("input");
  box.type = "checkbox";
  box.checked = !!value;
  box.addEventListener("change", function () { onChange(box.checked); });
  return labelled(text, box, key);
}

function hintFor(key, text) {
  var p = document.createElement("p");
  p.className = "hint";
  p.dataset.key = key;
  p.textContent = text;
  return p;
}

// The input the node keeps the name of: "Any device" (empty) or one of the synthesizer's inputs.
function deviceRow(node, send, redraw) {
  var r = controlRow();
  var select = document.createElement("select");
  select.setAttribute("aria-label", "MIDI input");
  select.title = "Kept with the node's settings; the node plays the notes the synthesizer receives on channel 1";
  select.append(new Option("Any device", ""));
  var names = (devices || []).slice();
  if (node.deviceFilter && names.indexOf(node.deviceFilter) < 0) names.push(node.deviceFilter);
  names.forEach(function (name) {
    select.append(new Option(name + ((devices || []).indexOf(name) < 0 ? " (not connected)" : ""), name));
  });
  select.value = node.deviceFilter || "";
  select.addEventListener("change", function () {
    node.deviceFilter = select.value;
    send("midiNodeSetDevice", { deviceName: select.value });
  });
  var refresh = document.createElement("button");
  refresh.textContent = "Refresh";
  refresh.dataset.key = "refreshDevices";
  refresh.addEventListener("click", function () {
    lx.send("midiInputDevicesRefresh").then(function (d) { if (d) { devices = d.devices || []; redraw(); } });
  });
  r.append(labelled("MIDI input", select, "device"), refresh);
  if (devices === null) {
    devices = [];
    lx.send("midiInputDevicesList").then(function (d) { if (d && (d.devices || []).length) { devices = d.devices; redraw(); } });
  }
  return r;
}

// The step engines' settings: what each of the modes but the pattern reads.
function stepBox(node, send, redraw) {
  var box = fieldset((modes[node.mode] || modes[1]) + " settings");
  var order = controlRow();
  order.append(choice("Direction", "direction", directions.map(function (t, i) { return [i, t]; }), node.arpDirection,
                      function (v) { node.arpDirection = v; send("midiNodeSetArpDirection", { direction: v }); redraw(); }));
  if (node.mode === 1) {
    order.append(number("Scale steps", "stepCount", node.stepCount, 1, 16,
                        function (v) { node.stepCount = v; send("midiNodeSetStepCount", { stepCount: v }); }));
  }
  if (node.mode === 3) {
    order.append(number("Octaves", "octaves", node.octaveRange, 1, 3,
                        function (v) { node.octaveRange = v; send("midiNodeSetOctaveRange", { octaveRange: v }); }),
                 flag("Turning notes twice", "inclusive", node.upDownInclusive,
                      function (v) { node.upDownInclusive = v; send("midiNodeSetUpDownInclusive", { inclusive: v }); }));
  }
  var timing = controlRow();
  timing.append(number("Step (ticks, 96 a beat)", "stepTicks", node.stepDurationTicks, 1, 65535,
                       function (v) { node.stepDurationTicks = v; send("midiNodeSetStepDuration", { durationTicks: v }); }),
                number("Velocity", "stepVelocity", node.stepVelocity, 1, 127,
                       function (v) { node.stepVelocity = v; send("midiNodeSetStepVelocity", { velocity: v }); }),
                number("Length (0: " + (node.mode === 3 ? "gate" : "whole step") + ")", "noteLength",
                       node.noteLengthTicks, 0, 65535,
                       function (v) { node.noteLengthTicks = v; send("midiNodeSetNoteLength", { noteLengthTicks: v }); redraw(); }));
  if (node.mode === 3) {
    timing.append(number("Gate %", "gate", node.gatePercent, 1, 100,
                         function (v) { node.gatePercent = v; send("midiNodeSetGatePercent", { gatePercent: v }); }));
  }
  box.append(order, timing);
  return box;
}

// The chord slots: a key the node receives plays its slot's notes at the slot's velocity.
function chordBox(node, send, redraw) {
  var slots = node.chordSlots = node.chordSlots || [];
  var box = fieldset("Chords: a key plays its chord in place of itself");
  if (node.activeTab !== 2) box.append(hintFor("chordsWhere", "The chords play in the Chords engine; keys without a chord pass through."));
  var sendSlots = function () {
    send("midiNodeSetChordSlots", { slots: slots.map(function (c) {
      return { learnedNote: c.learnedNote, velocity: c.velocity, notes: c.notes.slice() };
    }) });
    redraw();
  };
  var keys = [[-1, "None"]];
  for (var n = 0; n < 128; n++) keys.push([n, noteName(n) + " (" + n + ")"]);
  slots.forEach(function (chord, i) {
    chord.notes = chord.notes || [];
    var r = controlRow();
    r.className += " chord";
    r.append("Chord " + (i + 1) + ":",
             choice("Key", "chordKey:" + i, keys, chord.learnedNote, function (v) { chord.learnedNote = v; sendSlots(); }),
             number("Velocity", "chordVelocity:" + i, chord.velocity, 1, 127, function (v) { chord.velocity = v; sendSlots(); }));
    var notes = document.createElement("span");
    notes.className = "chordNotes";
    notes.append("Notes");
    // One field a note and an empty one to add the next; emptying a field takes its note out.
    var count = Math.min(chord.notes.length + 1, maxChordNotes);
    for (var j = 0; j < count; j++) {
      (function (j) {
        var input = document.createElement("input");
        input.type = "number";
        input.min = 0; input.max = 127; input.step = 1;
        input.className = "chordNote";
        input.dataset.key = "chordNote:" + i + ":" + j;
        input.value = j < chord.notes.length ? chord.notes[j] : "";
        input.placeholder = "add";
        input.setAttribute("aria-label", "Chord " + (i + 1) + " note " + (j + 1) + (j < chord.notes.length ? " " + noteName(chord.notes[j]) : ", empty adds a note"));
        input.addEventListener("change", function () {
          var v = Math.round(parseFloat(input.value));
          if (!isFinite(v)) {
            if (j < chord.notes.length) { chord.notes.splice(j, 1); sendSlots(); }
            return;
          }
          chord.notes[Math.min(j, chord.notes.length)] = Math.max(0, Math.min(127, v));
          sendSlots();
        });
        var name = document.createElement("span");
        name.className = "hint";
        name.textContent = j < chord.notes.length ? noteName(chord.notes[j]) : "";
        notes.append(input, name);
      })(j);
    }
    var remove = document.createElement("button");
    remove.textContent = "Remove";
    remove.dataset.key = "chordRemove:" + i;
    remove.setAttribute("aria-label", "Remove chord " + (i + 1));
    remove.addEventListener("click", function () { slots.splice(i, 1); sendSlots(); });
    r.append(notes, remove);
    box.append(r);
  });
  var add = document.createElement("button");
  add.textContent = "Add chord";
  add.dataset.key = "addChord";
  add.disabled = slots.length >= maxChordSlots;
  add.addEventListener("click", function () { slots.push({ learnedNote: -1, velocity: 100, notes: [] }); sendSlots(); });
  box.append(add);
  return box;
}

// `again` draws the whole node form anew from the page's state; `connected` says whether the
// node's notes go anywhere.
export function renderMidiNodeForm(form, node, again, connected) {
  node.notes = node.notes || [];
  var redraw = function () { keepMidiFormFocus(again); };
  var send = function (name, args) { return lx.send(name, Object.assign({ id: node.id }, args)); };

  var engine = controlRow();
  engine.append(choice("Engine", "tab", tabs.map(function (t, i) { return [i, t]; }), node.activeTab,
                       function (v) { node.activeTab = v; send("midiNodeSetTab", { tab: v }); redraw(); }),
                choice("Mode", "mode", modes.map(function (t, i) { return [i, t]; }), node.mode,
                       function (v) { node.mode = v; send("midiNodeSetMode", { mode: v }); redraw(); }),
                choice("Chord change", "reaction", reactions.map(function (t, i) { return [i, t[0]]; }), node.arpReactionMode,
                       function (v) { node.arpReactionMode = v; send("midiNodeSetArpReactionMode", { reactionMode: v }); redraw(); }));
  var reaction = engine.querySelector('[data-key="reaction"]');
  reaction.title = (reactions[node.arpReactionMode] || reactions[0])[1];
  var sound = controlRow();
  var setScale = function () { send("midiNodeSetScale", { scaleId: node.scaleId, keyRoot: node.keyRoot }); redraw(); };
  sound.append(choice("Key", "keyRoot", pitchClassNames.map(function (t, i) { return [i, t]; }), node.keyRoot,
                      function (v) { node.keyRoot = v; setScale(); }),
               choice("Scale", "scaleId", scales.map(function (s, i) { return [i, s[0]]; }), node.scaleId,
                      function (v) { node.scaleId = v; setScale(); }),
               number("Tempo (0 follows the host)", "bpm", Math.round(node.bpmTimes10 / 10), 0, 6553,
                      function (v) { node.bpmTimes10 = v * 10; send("midiNodeSetBpm", { bpmTimes10: v * 10 }); }));
  form.append(engine, sound, deviceRow(node, send, redraw));
  if (!connected) {
    var unrouted = document.createElement("p");
    unrouted.className = "hint";
    unrouted.dataset.key = "unrouted";
    unrouted.textContent = "Connect it to an oscillator to hear it: the oscillator then plays the node's notes instead of the keys'.";
    form.append(unrouted);
  }

  // The chosen engine's settings come first.
  var chords = chordBox(node, send, redraw);
  if (node.activeTab === 2) form.append(chords);
  if (node.mode !== 2) form.append(stepBox(node, send, redraw));

  var box = fieldset("Pattern: scale steps above the held note, named as over " + pitchClassNames[node.keyRoot]);
  if (node.activeTab !== 1 || node.mode !== 2) {
    var hint = document.createElement("p");
    hint.className = "hint";
    hint.dataset.key = "where";
    hint.textContent = "The pattern plays in the Sequencer engine's Pattern mode, over each note the node receives.";
    box.append(hint);
  }

  var ticks = stepTicks(node);
  var loopStart = node.loopStartTicks || 0;
  var steps = Math.max(1, Math.floor((node.loopEndTicks - loopStart) / ticks));
  var maxSteps = Math.max(1, Math.floor((loopTicks - loopStart) / ticks));
  var shape = controlRow();
  shape.append(choice("Grid", "grid", divisions, node.gridDivision, function (v) {
                 node.gridDivision = v; send("midiNodeSetGridDivision", { gridDivision: v }); redraw();
               }),
               number("Steps", "steps", steps, 1, maxSteps, function (v) {
                 node.loopEndTicks = loopStart + v * ticks;
                 send("midiNodeSetLoopRange", { loopStartTicks: loopStart, loopEndTicks: node.loopEndTicks });
                 redraw();
               }));
  var clear = document.createElement("button");
  clear.textContent = "Clear";
  clear.dataset.key = "clear";
  clear.addEventListener("click", function () { node.notes = []; current = null; sendPattern(node); redraw(); });
  shape.append(clear);
  box.append(shape);

  // Rows: an octave below the held note to two above, and wherever the pattern has notes.
  var perOctave = (scales[node.scaleId] || scales[0])[1].length;
  var low = -perOctave, high = 2 * perOctave;
  node.notes.forEach(function (n) { low = Math.min(low, n.pitch); high = Math.max(high, n.pitch); });
  var tonic = 60 + node.keyRoot;

  var grid = document.createElement("div");
  grid.className = "stepGrid";
  grid.setAttribute("role", "grid");
  grid.setAttribute("aria-label", "Pattern: arrow keys move; Space or a click adds a note, selects it, then removes it; rows are scale steps above the held note");
  grid.style.gridTemplateColumns = "auto repeat(" + steps + ", 1.15em)";
  var focusCell = current ? cellOf(current) : { pitch: 0, step: 0 };
  if (focusCell.step >= steps) focusCell.step = 0;

  function cellOf(n) { return { pitch: n.pitch, step: Math.floor((n.startTicks - loopStart) / ticks) }; }

  for (var pitch = high; pitch >= low; pitch--) {
    var head = document.createElement("div");
    head.className = "rowHead" + (((pitch % perOctave) + perOctave) % perOctave === 0 ? " tonic" : "");
    head.textContent = (pitch > 0 ? "+" : "") + pitch + " " + pitchClassNames[degreeNote(node.scaleId, node.keyRoot, tonic, pitch) % 12];
    grid.append(head);
    var cells = document.createElement("div");
    cells.setAttribute("role", "row");
    cells.style.display = "contents";
    for (var s = 0; s < steps; s++) {
      var start = loopStart + s * ticks;
      var cell = document.createElement("div");
      cell.setAttribute("role", "gridcell");
      cell.dataset.pitch = pitch;
      cell.dataset.step = s;
      cell.dataset.key = "cell:" + pitch + ":" + s;
      var note = noteAt(node, pitch, start, ticks);
      var held = !note && node.notes.some(function (n) { return n.pitch === pitch && n.startTicks < start && n.startTicks + n.lengthTicks > start; });
      cell.className = "cell" + (note ? " on" : held ? " tail" : "") + ((start - loopStart) % ticksPerBeat === 0 ? " beat" : "")
        + (note && current && note.pitch === current.pitch && note.startTicks === current.startTicks ? " current" : "");
      if (note) cell.style.opacity = String(0.35 + 0.65 * note.velocity / 127);
      cell.setAttribute("aria-selected", note ? "true" : "false");
      cell.setAttribute("aria-label", head.textContent + ", step " + (s + 1) + (note ? ", velocity " + note.velocity + ", length " + note.lengthTicks : ""));
      cell.tabIndex = pitch === focusCell.pitch && s === focusCell.step ? 0 : -1;
      cells.append(cell);
    }
    grid.append(cells);
  }
  if (!grid.querySelector('[tabindex="0"]')) { var first = grid.querySelector(".cell"); if (first) first.tabIndex = 0; }

  function toggle(cell) {
    var p = Number(cell.dataset.pitch), start = loopStart + Number(cell.dataset.step) * ticks;
    var note = noteAt(node, p, start, ticks);
    var isCurrent = note && current && note.pitch === current.pitch && note.startTicks === current.startTicks;
    if (note && !isCurrent) { current = { pitch: note.pitch, startTicks: note.startTicks }; redraw(); return; }
    if (note) {
      node.notes = node.notes.filter(function (n) { return n !== note; });
      current = null;
    } else {
      if (node.notes.length >= maxNotes) { lx.report("A pattern holds " + maxNotes + " notes"); return; }
      var last = current && node.notes.find(function (n) { return n.pitch === current.pitch && n.startTicks === current.startTicks; });
      node.notes.push({ pitch: p, startTicks: start, lengthTicks: last ? last.lengthTicks : ticks, velocity: last ? last.velocity : 100 });
      current = { pitch: p, startTicks: start };
    }
    sendPattern(node);
    redraw();
  }

  grid.addEventListener("click", function (e) {
    var cell = e.target.closest(".cell");
    if (cell) toggle(cell);
  });
  grid.addEventListener("focusin", function (e) {
    var cell = e.target.closest(".cell");
    if (!cell) return;
    grid.querySelectorAll('.cell[tabindex="0"]').forEach(function (c) { if (c !== cell) c.tabIndex = -1; });
    cell.tabIndex = 0;
  });
  grid.addEventListener("keydown", function (e) {
    var cell = e.target.closest(".cell");
    if (!cell) return;
    var moves = { ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [1, 0], ArrowDown: [-1, 0], Home: [0, -steps], End: [0, steps] };
    if (e.key === " " || e.key === "Enter") { e.preventDefault(); toggle(cell); return; }
    if (!moves[e.key]) return;
    e.preventDefault();
    var p = Math.max(low, Math.min(high, Number(cell.dataset.pitch) + moves[e.key][0]));
    var s = Math.max(0, Math.min(steps - 1, Number(cell.dataset.step) + moves[e.key][1]));
    var next = grid.querySelector('.cell[data-pitch="' + p + '"][data-step="' + s + '"]');
    if (next) next.focus();
  });
  var scroller = document.createElement("div");
  scroller.className = "gridScroll";
  scroller.append(grid);
  box.append(scroller);

  // The selected note's velocity and length.
  var chosen = current && node.notes.find(function (n) { return n.pitch === current.pitch && n.startTicks === current.startTicks; });
  var noteRow = controlRow();
  if (chosen) {
    noteRow.append("Note " + (chosen.pitch > 0 ? "+" : "") + chosen.pitch + " at step " + (Math.floor((chosen.startTicks - loopStart) / ticks) + 1) + ":",
                   number("Velocity", "velocity", chosen.velocity, 1, 127, function (v) { chosen.velocity = v; sendPattern(node); redraw(); }),
                   number("Length (ticks, 96 a beat)", "length", chosen.lengthTicks, 1, 65535, function (v) { chosen.lengthTicks = v; sendPattern(node); redraw(); }));
  } else {
    noteRow.className += " hint";
    noteRow.textContent = node.notes.length + " notes. Select one to set its velocity and length.";
  }
  box.append(noteRow);
  form.append(box);
  if (node.activeTab !== 2) form.append(chords);
}

// Redraws and gives the focus back to the control that had it, so arrow keys and typing go on.
// Unlike redrawKeepingFocus it redraws under a focused box too (this form's boxes send on change,
// so the redraw follows the edit), and the step grid keeps its scroll place.
export function keepMidiFormFocus(redraw) {
  var active = document.activeElement;
  var form = document.getElementById("nodeForm");
  var key = active && form.contains(active) && active.dataset && active.dataset.key;
  var scroller = form.querySelector(".gridScroll");
  var scroll = scroller ? [scroller.scrollLeft, scroller.scrollTop] : null;
  redraw();
  var again = scroller && form.querySelector(".gridScroll");
  if (again && scroll) { again.scrollLeft = scroll[0]; again.scrollTop = scroll[1]; }
  if (key && !form.contains(active)) {
    var same = form.querySelector('[data-key="' + key + '"]');
    if (same) same.focus();
  }
}
