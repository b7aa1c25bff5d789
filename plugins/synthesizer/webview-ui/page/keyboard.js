// The keyboard: mouse, touch, the keys' own focus, or letters while it has focus. A key shows
// pressed while the page holds it or the synthesizer plays its note.
import { $, state } from "./store.js";
import { noteName } from "./values.js";

const lowNote = 48, highNote = 72;
const isBlack = (n) => [1, 3, 6, 8, 10].includes(n % 12);
const keyViews = {};
const held = new Set();

export function noteOn(n) {
  if (held.has(n)) return;
  held.add(n);
  showKey(n);
  lx.send("playNote", { note: n, velocity: 100 });
}
export function noteOff(n) {
  if (!held.has(n)) return;
  held.delete(n);
  showKey(n);
  lx.send("stopNote", { note: n });
}
function showKey(n) {
  if (keyViews[n]) keyViews[n].classList.toggle("down", held.has(n) || state.activeNotes.has(n));
}

export function buildKeyboard() {
  const kb = $("keyboard");
  const whites = [];
  for (let n = lowNote; n <= highNote; n++) if (!isBlack(n)) whites.push(n);
  const w = 100 / whites.length;
  for (let n = lowNote; n <= highNote; n++) {
    const key = document.createElement("button");
    key.className = "key" + (isBlack(n) ? " black" : "");
    key.dataset.note = n;
    const label = noteName(n);
    key.setAttribute("aria-label", label);
    key.tabIndex = -1;
    if (isBlack(n)) {
      const left = whites.indexOf(n - 1);
      key.style.left = `calc(${(left + 1) * w}% - ${w * 0.3}%)`;
      key.style.width = w * 0.6 + "%";
    } else if (n % 12 === 0) {
      const s = document.createElement("span"); s.textContent = label; key.append(s);
    }
    key.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      // The keyboard takes the focus, so the letter keys play after a click as well.
      kb.focus({ preventScroll: true });
      // Keeps the note until the pointer lifts, wherever it goes; a synthetic press has no pointer to hold.
      try { key.setPointerCapture(e.pointerId); } catch (err) { /* nothing to hold */ }
      noteOn(n);
    });
    key.addEventListener("pointerup", () => noteOff(n));
    key.addEventListener("pointercancel", () => noteOff(n));
    key.addEventListener("lostpointercapture", () => noteOff(n));
    keyViews[n] = key;
    kb.append(key);
  }
  const letters = "awsedftgyhujk";
  const letterNote = (e) => { const i = letters.indexOf(e.key.toLowerCase()); return i >= 0 && !e.ctrlKey && !e.metaKey && !e.altKey ? 60 + i : -1; };
  kb.addEventListener("keydown", (e) => { const n = letterNote(e); if (n >= 0) { e.preventDefault(); if (!e.repeat) noteOn(n); } });
  kb.addEventListener("keyup", (e) => { const n = letterNote(e); if (n >= 0) noteOff(n); });
  kb.addEventListener("blur", () => [...held].forEach(noteOff));
}

// The notes the synthesizer plays now, from any source.
export function showActiveNotes(p) {
  const before = state.activeNotes;
  state.activeNotes = new Set((p.notes || []).map((n) => (typeof n === "number" ? n : n.note)));
  new Set([...before, ...state.activeNotes]).forEach(showKey);
}
