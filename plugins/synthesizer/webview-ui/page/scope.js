// The output scope and level meters.
import { $ } from "./store.js";
import { fitCanvas } from "./controls.js";

const scopeColours = { background: "#1d222a", midline: "#3a4250", trace: "#5fd08a" };
const traceWidth = 1.5;

export function drawScope(samples) {
  const { g, w, h } = fitCanvas($("scope"));
  g.fillStyle = scopeColours.background; g.fillRect(0, 0, w, h);
  g.strokeStyle = scopeColours.midline; g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  if (!samples.length) return;
  g.strokeStyle = scopeColours.trace; g.lineWidth = Math.max(1, devicePixelRatio * traceWidth); g.beginPath();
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

// The web view can draw the scope and meters itself, from the same streams, over the page: each
// frame the page draws costs WebKit's processes far more than the view drawing those few pixels.
// The page tells it where they are and how they look, and takes them back while anything of its
// own covers them (the dialog); the view then hands it the newest scope again.
function boxOf(el) {
  const r = el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
}

// Laid out and on top: what is found at its middle is part of the meters (a bar clipped to
// nothing is not found itself).
function shows(el) {
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && $("meters").contains(hit);
}

// What shows behind the level bars and readout: the nearest background that is not see-through.
function backgroundBehind(el) {
  for (let e = el; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor;
    const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(c);
    if (c && c !== "transparent" && (!alpha || parseFloat(alpha[1]) >= 1)) return c;
  }
  return "white";
}

// The bars' gradient, read from their style: [[offset 0..1, colour], ...].
function gradientStops(image) {
  const stops = [];
  const stop = /(rgba?\([^)]*\)|#[0-9a-fA-F]{3,8})\s+([\d.]+)%/g;
  for (let m; (m = stop.exec(image));) stops.push([parseFloat(m[2]) / 100, m[1]]);
  return stops;
}

function meterPlacement() {
  const scope = $("scope"), level = $("level"), text = $("levelText"), bars = [$("levelL"), $("levelR")];
  if (!$("dialog").classList.contains("hidden") || !shows(scope) || !bars.every(shows) || !shows(text)) return null;
  const lr = level.getBoundingClientRect(), tr = text.getBoundingClientRect();
  const barStyle = getComputedStyle(bars[0]), textStyle = getComputedStyle(text);
  return {
    scope: boxOf(scope), scopeRadius: parseFloat(getComputedStyle(scope).borderTopLeftRadius) || 0,
    scopeBackground: scopeColours.background, scopeMidline: scopeColours.midline, scopeTrace: scopeColours.trace, traceWidth,
    bars: bars.map(boxOf), barRadius: parseFloat(barStyle.borderTopLeftRadius) || 0, barStops: gradientStops(barStyle.backgroundImage),
    readout: [lr.left, tr.top, lr.width, lr.bottom - tr.top], textX: tr.left, textY: tr.top,
    font: textStyle.fontFamily.replace(/["']/g, ""), fontPx: parseFloat(textStyle.fontSize), readoutColour: textStyle.color,
    background: backgroundBehind(level)
  };
}

let placedText = "", placing = false;
function placeMeters() {
  placing = false;
  const spec = meterPlacement();
  const text = JSON.stringify(spec);
  if (text === placedText) return;
  placedText = text;
  lx.placeMeters(spec);
}

function placeMetersSoon() {
  if (placing) return;
  placing = true;
  requestAnimationFrame(placeMeters);
}

export function letTheViewDrawMeters() {
  if (!lx.placeMeters(null)) return;
  placedText = JSON.stringify(null);
  const resized = new ResizeObserver(placeMetersSoon);
  [document.body, $("meters"), $("scope"), $("level"), $("levelText")].forEach((el) => resized.observe(el));
  window.addEventListener("resize", placeMetersSoon);
  document.addEventListener("scroll", placeMetersSoon, { capture: true, passive: true });
  // What opens over the panels: the dialog, and the status line while it shows a long message whole.
  const opened = new MutationObserver(placeMetersSoon);
  [$("dialog"), $("statusRow")].forEach((el) => opened.observe(el, { attributes: true, attributeFilter: ["class"] }));
  if (document.fonts) document.fonts.ready.then(placeMetersSoon);
  placeMetersSoon();
}
