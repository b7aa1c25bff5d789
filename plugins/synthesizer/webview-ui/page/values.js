// How the page shows a value: host parameters from their normalised position, node values and
// settings-block fields in their units, notes by name.

export function toValue(d, norm) {
  norm = Math.min(1, Math.max(0, norm));
  if (d.stepped) return Math.round(d.min + norm * (d.max - d.min));
  return d.min + (d.max - d.min) * Math.pow(norm, 1 / (d.skew || 1));
}

export function formatValue(v, unit, min, max) {
  if (!isFinite(v)) return "-";
  switch (unit) {
    case "Hz": return v >= 1000 ? (v / 1000).toFixed(2) + " kHz" : v.toFixed(v < 100 ? 1 : 0) + " Hz";
    case "s": return v < 1 ? (v * 1000).toFixed(v < 0.01 ? 1 : 0) + " ms" : v.toFixed(2) + " s";
    case "st": return (v > 0 ? "+" : "") + Math.round(v) + " st";
    case "ct": return (v > 0 ? "+" : "") + v.toFixed(0) + " ct";
    case "dB": return v.toFixed(1) + " dB";
    case "ms": return v.toFixed(v < 10 ? 2 : 0) + " ms";
    case "%": return Math.round(v) + " %";
    case ":1": return v.toFixed(1) + ":1";
    case "LUFS": return v.toFixed(1) + " LUFS";
    case "int": return String(Math.round(v));
    default:
      if (min >= 0 && max <= 1) return Math.round(v * 100) + " %";
      if (min === -1 && max === 1) return (v > 0 ? "+" : "") + Math.round(v * 100) + " %";
      return v.toFixed(2);
  }
}

export function formatParam(d, norm) {
  const v = toValue(d, norm);
  if (d.choices && d.choices[v - d.min] !== undefined) return d.choices[v - d.min];
  return formatValue(v, d.stepped && !d.unit ? "int" : d.unit, d.min, d.max);
}

// A settings-block field's unit, read from its key's ending.
export function unitOfKey(key) {
  if (/Db$|Db[LR]$|Gain$/.test(key)) return "dB";
  if (/Hz$/.test(key)) return "Hz";
  if (/Ms$/.test(key)) return "ms";
  if (/Sec$/.test(key)) return "s";
  if (/Pct$|Percent$/.test(key)) return "%";
  if (/Cents$/.test(key)) return "ct";
  if (/Semis$|St$/.test(key)) return "st";
  return "";
}

// "thresholdDb" reads "Threshold" (its unit shows beside the value), "linkThreshCeil" "Link thresh ceil".
export function fieldName(key) {
  const bare = unitOfKey(key) ? key.replace(/(Db[LR]?|Hz|Ms|Sec|Pct|Percent|Cents|Semis)$/, "") || key : key;
  const words = bare.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export const pitchClassNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

// MIDI note 60 reads "C4".
export const noteName = (n) => pitchClassNames[n % 12] + (Math.floor(n / 12) - 1);
