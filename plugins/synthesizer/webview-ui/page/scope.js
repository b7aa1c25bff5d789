// The output scope and level meters.
import { $ } from "./store.js";
import { fitCanvas } from "./controls.js";

export function drawScope(samples) {
  const { g, w, h } = fitCanvas($("scope"));
  g.fillStyle = "#1d222a"; g.fillRect(0, 0, w, h);
  g.strokeStyle = "#3a4250"; g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  if (!samples.length) return;
  g.strokeStyle = "#5fd08a"; g.lineWidth = Math.max(1, devicePixelRatio * 1.5); g.beginPath();
  for (let i = 0; i < samples.length; i++) {
    const x = (i / (samples.length - 1)) * w;
    const y = h / 2 - Math.max(-1, Math.min(1, samples[i])) * (h / 2 - 2);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
}

// The readout is laid out again only when its text changes: a new text costs the page a repaint
// far larger than the bars'.
let shownText = "";
function showLevel(level) {
  const bar = (db) => Math.max(0, Math.min(1, (db + 60) / 66));
  const l = isFinite(level.peakDbL) ? level.peakDbL : -100, r = isFinite(level.peakDbR) ? level.peakDbR : -100;
  $("levelL").style.clipPath = `inset(${(1 - bar(l)) * 100}% 0 0 0)`;
  $("levelR").style.clipPath = `inset(${(1 - bar(r)) * 100}% 0 0 0)`;
  const peak = Math.max(l, r);
  const text = peak <= -89.9 ? "\u2212\u221e dB" : peak.toFixed(1) + " dB" + (level.clip ? " CLIP" : "");
  if (text !== shownText) $("levelText").textContent = shownText = text;
}

// Drawn with the newest scope in an animation frame (none runs while the window is hidden). The
// web view hands the page at most one scope per frame it draws; each drawn frame costs the page's
// and the web view's processes a repaint of their own.
let scopeFrame = null, framePending = false;
export function showScopeFrame(p) {
  scopeFrame = p;
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(() => {
    framePending = false;
    drawScope(lx.floats(scopeFrame.samples));
    if (scopeFrame.outputLevel) showLevel(scopeFrame.outputLevel);
  });
}
