// The page's building blocks: svg elements, buttons, labelled fields, fieldsets, the in-page
// dialog and the status line, so every panel draws its controls the same way.
import { $ } from "./store.js";
import { formatValue } from "./values.js";

export const svgNs = "http://www.w3.org/2000/svg";

export function el(name, attrs, parent) {
  const e = document.createElementNS(svgNs, name);
  Object.keys(attrs || {}).forEach((k) => e.setAttribute(k, attrs[k]));
  if (parent) parent.append(e);
  return e;
}

export function button(text, title, onClick) {
  const b = document.createElement("button");
  b.textContent = text;
  b.title = title;
  b.setAttribute("aria-label", title);
  b.addEventListener("click", onClick);
  return b;
}

// A control that gets the focus back when its form is drawn again (see redrawKeepingFocus).
export function keyed(control, key) {
  control.dataset.key = key;
  return control;
}

// A fieldset titled `title`, appended to `parent` when one is given.
export function fieldset(title, parent) {
  const box = document.createElement("fieldset");
  const legend = document.createElement("legend");
  legend.textContent = title;
  box.append(legend);
  if (parent) parent.append(box);
  return box;
}

// A label holding its text and `control`, which `key` finds again after a redraw.
export function labelled(text, control, key) {
  const label = document.createElement("label");
  label.append(text + " ", control);
  if (key !== undefined) control.dataset.key = key;
  return label;
}

// A row of controls side by side.
export function controlRow(...children) {
  const r = document.createElement("div");
  r.className = "row";
  r.append(...children);
  return r;
}

const uniqueFieldId = () => "f-" + Math.random().toString(36).slice(2);

// A labelled value: a slider over a range (whole steps for `integer`), a number box otherwise;
// `onChange(value)` with each move.
export function numberField(labelText, value, onChange, opts) {
  opts = opts || {};
  const row = document.createElement("div");
  row.className = "param";
  const label = document.createElement("label");
  label.textContent = labelText;
  label.title = labelText;
  const id = uniqueFieldId();
  const output = document.createElement("output");
  let input;
  if (opts.integer && opts.min !== undefined && opts.max !== undefined) {
    input = document.createElement("input");
    input.type = "range";
    input.min = opts.min; input.max = opts.max; input.step = 1;
    input.value = value;
    const show = (v) => { output.textContent = String(v); input.setAttribute("aria-valuetext", output.textContent); };
    show(value);
    input.addEventListener("input", () => { const v = Math.round(parseFloat(input.value)); show(v); onChange(v); });
  } else if (opts.min !== undefined && opts.max !== undefined) {
    input = document.createElement("input");
    input.type = "range";
    // A described value moves by its own skew; an undescribed frequency by octaves.
    const log = !opts.skew && opts.unit === "Hz" && opts.min > 0;
    const skew = opts.skew || 1;
    const toPos = (v) => (log ? Math.log(v / opts.min) / Math.log(opts.max / opts.min)
                              : Math.pow(Math.min(1, Math.max(0, (v - opts.min) / (opts.max - opts.min))), skew));
    const fromPos = (p) => (log ? opts.min * Math.pow(opts.max / opts.min, p) : opts.min + Math.pow(p, 1 / skew) * (opts.max - opts.min));
    // Fine steps: along a skewed range a thousandth of the travel can be hertz apart.
    input.min = 0; input.max = 1; input.step = 0.0001;
    input.value = toPos(value);
    const show = (v) => { output.textContent = formatValue(v, opts.unit, opts.min, opts.max); input.setAttribute("aria-valuetext", output.textContent); };
    show(value);
    input.addEventListener("input", () => { const v = fromPos(parseFloat(input.value)); show(v); onChange(v); });
  } else {
    input = document.createElement("input");
    input.type = "number";
    input.step = "any";
    input.value = Math.round(value * 1000) / 1000;
    output.textContent = opts.unit || "";
    input.addEventListener("change", () => { const v = parseFloat(input.value); if (isFinite(v)) onChange(v); });
  }
  input.id = id;
  label.htmlFor = id;
  if (opts.readOnly) input.disabled = true;
  row.append(label, input, output);
  return row;
}

export function checkField(labelText, value, onChange, readOnly) {
  const row = document.createElement("div");
  row.className = "row";
  const input = document.createElement("input");
  input.type = "checkbox";
  input.checked = !!value;
  input.id = uniqueFieldId();
  input.disabled = !!readOnly;
  input.addEventListener("change", () => onChange(input.checked));
  const label = document.createElement("label");
  label.htmlFor = input.id;
  label.textContent = labelText;
  row.append(input, label);
  return row;
}

export function choiceSelect(choices) {
  const select = document.createElement("select");
  choices.forEach((c, k) => select.append(new Option(c, String(k))));
  return select;
}

// A row picking one of `choices` by its position; `onChange(position)`.
export function choiceField(labelText, choices, position, onChange) {
  const row = document.createElement("div");
  row.className = "param";
  const label = document.createElement("label");
  label.textContent = labelText;
  const select = choiceSelect(choices);
  select.id = uniqueFieldId();
  select.value = String(position);
  label.htmlFor = select.id;
  select.addEventListener("change", () => onChange(Number(select.value)));
  row.append(label, select);
  return row;
}

// A form is drawn again on the synthesizer's word unless a value is being typed or dragged in
// it; the control that had the focus (a button, box or list) gets it back in the new form.
export function redrawKeepingFocus(container, draw) {
  const focused = container.contains(document.activeElement) ? document.activeElement : null;
  if (focused && focused.matches("input[type=range], input[type=number], input[type=text]")) return;
  const key = focused && focused.dataset.key;
  draw();
  const again = key && container.querySelector('[data-key="' + key + '"]');
  if (again) again.focus();
}

// A canvas sized to its box in device pixels; its 2d context.
export function fitCanvas(canvas) {
  const w = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio)), h = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  return { g: canvas.getContext("2d"), w, h };
}

// A message in the status line (the bridge shows the calls' refusals there); "" clears it. A long
// one is cut to the line's one row: the whole text is its tooltip, and shown when it has focus.
export function showStatus(text, isError) {
  $("status").className = isError ? "error" : "";
  $("status").textContent = $("status").title = text;
}

// A small in-page dialog: resolves with the text, or null when cancelled.
export function ask(title, value, withInput) {
  return new Promise((resolve) => {
    const dialog = $("dialog"), input = $("dialogInput"), form = $("dialogForm");
    const before = document.activeElement;
    $("dialogTitle").textContent = title;
    input.value = value || "";
    input.classList.toggle("hidden", withInput === false);
    dialog.classList.remove("hidden");
    (withInput === false ? $("dialogOk") : input).focus();
    input.select();
    function done(result) {
      dialog.classList.add("hidden");
      form.onsubmit = null; $("dialogCancel").onclick = null; dialog.onkeydown = null;
      if (before && before.focus) before.focus();
      resolve(result);
    }
    form.onsubmit = (e) => { e.preventDefault(); done(input.value); };
    $("dialogCancel").onclick = () => done(null);
    dialog.onkeydown = (e) => { if (e.key === "Escape") done(null); };
  });
}
export const confirmAsk = (title) => ask(title, "", false).then((r) => r !== null);
