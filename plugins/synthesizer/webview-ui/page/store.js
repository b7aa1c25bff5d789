// What the page knows of the synthesizer: what its events and replies last said, what a person
// has selected, and the descriptions of every host parameter and node type's values that come with
// the initial state. Every panel reads and updates this one copy; the synthesizer owns the values.

export const $ = (id) => document.getElementById(id);

export const numOscillators = 8;
// Master slots are the chain after the eight oscillators' for the node-settings functions.
export const masterRackChain = 8;

export const state = {
  params: {},
  chains: [],
  masterFx: { slotCount: 0, slots: [] },
  graph: { nodePositions: {}, edges: [], modulationNodes: [], midiNodes: [], oscNames: [], chainNodeNames: [], activeGroups: [] },
  presets: { banks: [], presets: [], currentPresetId: -1 },
  visibleOscCount: 1,
  midiLearn: null,
  pluginNodes: [],
  selected: null,      // node id
  selectedEdge: null,  // edge id
  bankFilter: "",
  activeNotes: new Set(),
  picked: new Set(),   // nodes gathered for a group: the selected one, and those Shift+click adds
  gathering: false,
  groupChoice: undefined,
  shapes: [],          // per oscillator: { points, types, ctrlA, ctrlB }, pairs in percent
  shapeSelected: [],   // per oscillator: the selected point's index
  browserFolder: null, // { root, path } of the folder listed
  load: { cellIdx: 0, piece: 0, sampleSlot: 0 },
  sampleBanks: { sampleRacks: [], sampleInstruments: [], drums: [] },
  sampleWave: null,    // { key, peaks, durationMs } of the drawn sample
  rackSelected: -1,
  branchType: [],      // the effect each split branch's list offers next, kept across redraws
};

// Host parameters: values travel normalised; names, ranges, skews, units and the names of
// stepped choices come from the synthesizer. Node types by web name: the values each uses,
// described the same way ({index, name, min, max, unit, whole, skew, choices, block, key}).
export const descriptions = { params: [], paramById: {}, nodeTypes: {} };

export function readDescriptions(d) {
  descriptions.params = (d && d.params) || [];
  descriptions.params.forEach((p) => { descriptions.paramById[p.id] = p; });
  ((d && d.nodeTypes) || []).forEach((t) => { descriptions.nodeTypes[t.type] = t.params || []; });
}

export const nodeTypeValues = (type) => descriptions.nodeTypes[type] || [];

// The graph's node ids: "osc-2", "chain-0-3" (oscillator 0's fourth node), "mod-…", "midi-…",
// "master-out".
export const oscNodeId = (i) => "osc-" + i;
export const chainNodeId = (osc, k) => "chain-" + osc + "-" + k;

export function parseChainId(id) {
  const m = /^chain-(\d+)-(\d+)$/.exec(id);
  return m ? { osc: Number(m[1]), node: Number(m[2]) } : null;
}

export function parseOscId(id) {
  const m = /^osc-(\d+)$/.exec(id);
  return m ? Number(m[1]) : null;
}

export const isOscEnabled = (i) => state.params["osc_" + (i + 1) + "_enabled"] === 1;

export function oscillatorName(i) {
  const name = state.graph.oscNames && state.graph.oscNames[i];
  return name ? name : "OSC " + (i + 1);
}

// The selected graph node when it is a chain node: where it is ({osc, node}) and its JSON.
export function selectedChainNode() {
  const at = state.selected && parseChainId(state.selected);
  const chain = at && state.chains[at.osc];
  return at && chain && chain.nodes[at.node] ? { at, node: chain.nodes[at.node] } : null;
}
