// Tables of the page's dealings with the synthesizer: the node types by id (web name, whether the
// master rack takes it), which a test keeps equal to the synthesizer's own, and the functions that
// edit each settings block. What each value is called, its range, unit and choices come from the
// synthesizer itself, with the initial state.
"use strict";
var LX_NODE_TYPES = [
  ["Gain", 1],
  ["Filter", 1],
  ["WaveShaper", 1],
  ["Panner", 1],
  ["Compressor", 1],
  ["Scope", 1],
  ["Reverb", 1],
  ["Delay", 1],
  ["Distortion", 1],
  ["Chorus", 1],
  ["Delay - K", 1],
  ["Reverb - K", 1],
  ["Stereo - K", 1],
  ["3-Band EQ - K", 1],
  ["Chorus - K", 1],
  ["VST3 Plugin", 0],
  ["Compressor - K", 1],
  ["Distortion - K", 1],
  ["Dynamics - K", 1],
  ["Faturator - K", 1],
  ["Filter - K", 1],
  ["Flanger - K", 1],
  ["Sample Rack", 0],
  ["Sample Instrument", 0],
  ["Equalizer - Z", 1],
  ["Maximizer - Z", 1],
  ["Vintage Compressor - Z", 1],
  ["Vintage Limiter - Z", 1],
  ["Twin Delay - G", 1],
  ["Zadizad Shimmer - G", 1],
  ["Rovivivid - G", 1],
  ["Ruvorir Reverb - G", 1],
  ["Harmonic Synthesizer - G", 1],
  ["Psyche Delay - G", 1],
  ["Tape Echo - G", 1],
  ["Zadizad GR - G", 1],
  ["Mulholland Drive - G", 1],
  ["FX Split", 1],
  ["FX Split v2", 0],
  ["FX Join", 0],
  ["Audio In", 0],
  ["Harmonizer", 1],
  ["Human Harmony", 1],
  ["Stereo Splitter", 0],
  ["Joiner", 0],
  ["Duzorirarove - G", 1],
  ["Drums", 0]
];

// Lists of choices the settings table names: the 17 note lengths a tempo division index picks, in
// beats, and the same after the free tape speed (index -1).
var LX_CHOICE_LISTS = (function () {
  var divisions = ["1/16 beat", "1/12 beat", "1/8 beat", "3/16 beat", "1/6 beat", "1/4 beat", "3/8 beat", "1/3 beat",
                   "1/2 beat", "3/4 beat", "2/3 beat", "1 beat", "3/2 beats", "4/3 beats", "2 beats", "3 beats", "4 beats"];
  // Duzorirarove - G's modes by the size, feedback and rotation they give its delay network.
  var fdn = [[1.0, 1.0, 0], [1.4, 1.15, 35], [0.8, 0.85, 15], [2.2, 1.25, 60], [2.6, 1.3, 75], [3.0, 1.35, 85], [1.6, 1.2, 45],
             [1.2, 1.1, 25], [2.4, 1.28, 70], [1.1, 1.1, 30], [0.9, 0.95, 20], [0.7, 0.9, 10], [1.3, 1.05, 40], [1.7, 1.15, 55],
             [1.0, 1.0, 50], [1.5, 1.12, 65], [0.6, 0.8, 5], [1.8, 1.22, 60], [2.8, 1.33, 80], [0.5, 0.75, 0], [1.3, 1.08, 38],
             [1.1, 1.02, 28]];
  return { "tempo division": divisions, "free or tempo division": ["Free (tape speed)"].concat(divisions),
           "tape heads": ["None", "1 head", "2 heads", "3 heads", "4 heads"],
           "fdn modes": fdn.map(function (m) { return "\u00d7" + m[0] + " size, \u00d7" + m[1] + " feedback, " + m[2] + " % rotation"; }) };
})();

// The node-settings functions by settings block and field: function, argument key and, for
// numbers, the range the synthesizer keeps the value in; then, where needed, how the page shows
// it: its `name` where its key does not read as words, `choices` named from the minimum up (or
// for each of `values`; a text names one of LX_CHOICE_LISTS; { by, lists }: the list of the
// block's field `by`'s value), its `unit`, or `when` the
// block's flag (a leading "!": while it is off) makes the function set this field rather than
// its other form. Fields not listed are shown, not edited.
var LX_NODE_SETTERS = {
  "eqZ": {
    "channelMode": ["eqzSetChannelMode", "mode", 0, 1, { "choices": ["Left / right", "Mid / side"] }],
    "equalizerLinked": ["eqzSetEqualizerLinked", "linked"],
    "phasePct": ["eqzSetPhase", "phasePct", 0, 100, { "name": "Phase" }],
    "oversampleEnable": ["eqzSetOversample", "enabled"],
    "bypassed": ["eqzSetBypass", "bypass"]
  },
  "maxZ": {
    "linkThreshCeil": ["maxzSetLink", "linked", null, null, { "name": "Link threshold and ceiling" }],
    "character": ["maxzSetCharacter", "value", 0, 100],
    "maxCharacter": ["maxzSetMaxCharacter", "value", 0, 100],
    "mode": ["maxzSetMode", "mode", 0, 4, { "name": "Look-ahead", "choices": ["1.5 ms", "2 ms", "4 ms, two stages", "3 ms, spectral", "0.5 ms"] }],
    "ircIIIMode": ["maxzSetIrcIIIMode", "sub", 0, 3, { "name": "IRC III mode", "choices": ["Hold 1 ms", "Hold 2 ms", "Hold 5 ms", "Hold 10 ms"] }],
    "spectralStyle": ["maxzSetSpectralStyle", "style", 0, 3, { "choices": ["Off", "Brighter", "Mid dip", "Mid dip (3)"] }],
    "stereoLinkEnabled": ["maxzSetStereoLink", "enabled"],
    "sustainLinkPct": ["maxzSetStereoLink", "sustain", 0, 100],
    "transientLinkPct": ["maxzSetStereoLink", "transient", 0, 100],
    "stereoAmountsLinked": ["maxzSetStereoLink", "linked"],
    "transientEnabled": ["maxzSetTransient", "enabled"],
    "transientAmount": ["maxzSetTransient", "amount", -100, 100],
    "preventIsp": ["maxzSetIsp", "enabled", null, null, { "name": "Prevent inter-sample peaks" }],
    "dcFilterEnabled": ["maxzSetDcFilter", "enabled", null, null, { "name": "DC filter" }],
    "softClipEnabled": ["maxzSetSoftClip", "enabled"],
    "softClipMix": ["maxzSetSoftClip", "mix", 0, 100],
    "softClipMode": ["maxzSetSoftClip", "mode", 0, 2, { "name": "Soft clip", "choices": ["Gentle", "Medium", "Hard"] }],
    "listen": ["maxzSetListen", "enabled"],
    "bypassed": ["maxzSetBypass", "bypass"],
    "outputGainDb": ["maxzSetOutputGain", "db", -12, 12],
    "targetLoudnessLufs": ["maxzSetTargetLoudness", "lufs", -30, 0, { "name": "Target loudness", "unit": "LUFS" }],
    "learnedThreshPct": ["maxzSetLearnedPercentile", "pct", 0, 100, { "name": "Learned threshold percentile" }]
  },
  "vcz": {
    "thresholdDb": ["vczSetThreshold", "dbL", -40, 0],
    "thresholdDbR": ["vczSetThreshold", "dbR", -40, 0, { "name": "Threshold right" }],
    "thresholdLinked": ["vczSetThresholdLink", "linked", null, null, { "name": "Thresholds linked" }],
    "ratio": ["vczSetRatio", "ratio", 1, 20],
    "attackMs": ["vczSetAttack", "ms", 0.1, 300],
    "releaseMs": ["vczSetRelease", "ms", 5, 3000],
    "makeupGainDb": ["vczSetMakeup", "db", -12, 24],
    "autoGainEnabled": ["vczSetAutoGain", "enabled"],
    "kneeMode": ["vczSetKneeMode", "mode", 0, 2, { "name": "Knee", "choices": ["Hard", "Soft, 6 dB", "Smooth, 12 dB"] }],
    "character": ["vczSetCharacter", "value", 0, 100],
    "softSaturation": ["vczSetSoftSat", "enabled"],
    "dcFilterEnabled": ["vczSetDcFilter", "enabled", null, null, { "name": "DC filter" }],
    "listen": ["vczSetListen", "enabled"],
    "bypassed": ["vczSetBypass", "bypass"],
    "detectorSolo": ["vczSetDetectorSolo", "enabled"],
    "outputGainDb": ["vczSetOutputGain", "db", -24, 24]
  },
  "vlimZ": {
    "linkThreshCeil": ["vlimSetLink", "linked", null, null, { "name": "Link threshold and ceiling" }],
    "character": ["vlimSetCharacter", "value", 0, 100],
    "mode": ["vlimSetMode", "mode", 0, 2, { "name": "Look-ahead", "choices": ["1.5 ms, knee 6 dB", "3 ms, knee 4 dB", "5 ms, knee 3 dB"] }],
    "truePeak": ["vlimSetTruePeak", "enabled"],
    "dcFilterEnabled": ["vlimSetDcFilter", "enabled", null, null, { "name": "DC filter" }],
    "bypassed": ["vlimSetBypass", "bypass"],
    "listen": ["vlimSetListen", "enabled"]
  },
  "tdlyG": {
    "levelLeftDb": ["tdlySetLevelLeft", "db", -60, 6],
    "levelRightDb": ["tdlySetLevelRight", "db", -60, 6],
    "width": ["tdlySetWidth", "value", 0, 1],
    "mix": ["tdlySetMix", "value", 0, 1],
    "sync": ["tdlySetSync", "enabled"],
    "preSync": ["tdlySetPreSync", "enabled", null, null, { "name": "Pre-delay sync" }],
    "inputMute": ["tdlySetInputMute", "enabled"],
    "crossFeedback": ["tdlySetCrossFeedback", "value", 0, 0.95],
    "feedbackLeft": ["tdlySetFeedbackLeft", "value", 0, 0.95],
    "feedbackRight": ["tdlySetFeedbackRight", "value", 0, 0.95],
    "timeLeftMs": ["tdlySetTimeLeft", "msOrDiv", 1, 2000, { "when": "!sync" }],
    "timeRightMs": ["tdlySetTimeRight", "msOrDiv", 1, 2000, { "when": "!sync" }],
    "timeLeftDivision": ["tdlySetTimeLeft", "msOrDiv", 0, 16, { "when": "sync", "choices": "tempo division" }],
    "timeRightDivision": ["tdlySetTimeRight", "msOrDiv", 0, 16, { "when": "sync", "choices": "tempo division" }],
    "preDelayLeftMs": ["tdlySetPreDelayLeft", "msOrDiv", 0, 1000, { "when": "!preSync" }],
    "preDelayRightMs": ["tdlySetPreDelayRight", "msOrDiv", 0, 1000, { "when": "!preSync" }],
    "preDelayLeftDivision": ["tdlySetPreDelayLeft", "msOrDiv", 0, 16, { "when": "preSync", "choices": "tempo division" }],
    "preDelayRightDivision": ["tdlySetPreDelayRight", "msOrDiv", 0, 16, { "when": "preSync", "choices": "tempo division" }],
    "bypassed": ["tdlySetBypass", "bypass"],
    "listen": ["tdlySetListen", "enabled"]
  },
  "rshimG": {
    "timeSec": ["rshimSetTime", "value", 0.1, 20],
    "feedback": ["rshimSetFeedback", "value", 0, 1],
    "shimmer": ["rshimSetShimmer", "value", 0, 1],
    "diffusion": ["rshimSetDiffusion", "value", 0, 1],
    "size": ["rshimSetSize", "value", 0, 1],
    "movement": ["rshimSetMovement", "value", 0, 1],
    "mix": ["rshimSetMix", "value", 0, 1],
    "hiCutHz": ["rshimSetHiCut", "value", 200, 18000],
    "loCutHz": ["rshimSetLoCut", "value", 20, 1000],
    "intervalSt": ["rshimSetInterval", "semitones", -24, 24, { "name": "Interval", "unit": "st", "values": [-24, -12, -7, 7, 12, 24],
                   "choices": ["Two octaves down", "Octave down", "Fifth down", "Fifth up", "Octave up", "Two octaves up"] }],
    "bypassed": ["rshimSetBypass", "bypass"],
    "listen": ["rshimSetListen", "enabled"]
  },
  "pdlyG": {
    "timeMs": ["pdlySetTimeMs", "value", 1, 6000],
    "detuneCents": ["pdlySetDetuneCents", "value", -100, 100],
    "feedback": ["pdlySetFeedback", "value", 0, 0.95],
    "pitchSemis": ["pdlySetPitchSemis", "value", -12, 12],
    "mix": ["pdlySetMix", "value", 0, 1],
    "stereoDelayMs": ["pdlySetStereoDelayMs", "value", 0, 2000],
    "crossFeedback": ["pdlySetCrossFeedback", "value", 0, 0.95],
    "tempoSync": ["pdlySetTempoSync", "enabled"],
    "timeDivision": ["pdlySetTimeDivision", "division", 0, 16, { "choices": "tempo division" }],
    "reverse": ["pdlySetReverse", "enabled"],
    "stereoReverse": ["pdlySetStereoReverse", "enabled"],
    "stereoDetune": ["pdlySetStereoDetune", "enabled"],
    "inputMute": ["pdlySetInputMute", "enabled"],
    "bypassed": ["pdlySetBypass", "bypass"],
    "listen": ["pdlySetListen", "enabled"]
  },
  "tapeG": {
    "speed": ["tapeSetSpeed", "value", 0.25, 2],
    "feedback": ["tapeSetFeedback", "value", 0, 0.95],
    "echoBass": ["tapeSetEchoBass", "value", -1, 1],
    "echoTreble": ["tapeSetEchoTreble", "value", -1, 1],
    "echoVolDb": ["tapeSetEchoVol", "value", -60, 6, { "name": "Echo volume" }],
    "verbBass": ["tapeSetVerbBass", "value", -1, 1, { "name": "Reverb bass" }],
    "verbTreble": ["tapeSetVerbTreble", "value", -1, 1, { "name": "Reverb treble" }],
    "verbVolDb": ["tapeSetVerbVol", "value", -60, 6, { "name": "Reverb volume" }],
    "headA": ["tapeSetHeadA", "value", 0, 4, { "name": "Heads left", "choices": "tape heads" }],
    "headB": ["tapeSetHeadB", "value", 0, 4, { "name": "Heads right", "choices": "tape heads" }],
    "speedSyncIndex": ["tapeSetSpeedSyncIndex", "value", -1, 16, { "choices": "free or tempo division", "name": "Speed sync" }],
    "inputEnabled": ["tapeSetInputEnabled", "enabled"],
    "dryEnabled": ["tapeSetDryEnabled", "enabled"],
    "muted": ["tapeSetMuted", "enabled"],
    "bypassed": ["tapeSetBypass", "bypass"],
    "listen": ["tapeSetListen", "enabled"]
  },
  "rgrG": {
    "timeMs": ["rgrSetTime", "value", 5, 2000],
    "feedback": ["rgrSetFeedback", "value", 0, 0.95],
    "saturation": ["rgrSetSaturation", "value", 0, 1],
    "hiCutHz": ["rgrSetHiCut", "value", 200, 20000],
    "depth": ["rgrSetDepth", "value", 0, 1],
    "rateHz": ["rgrSetRate", "value", 0.05, 8, { "name": "Rate" }],
    "loCutHz": ["rgrSetLoCut", "value", 10, 1000],
    "mix": ["rgrSetMix", "value", 0, 1],
    "stereoMode": ["rgrSetStereoMode", "value", 0, 2, { "name": "Feedback", "choices": ["Straight", "Blended", "Ping-pong"] }],
    "style": ["rgrSetStyle", "value", 0, 3, { "choices": ["Clean", "Warm", "Tape, wow and flutter", "Lo-fi"] }],
    "tempoSync": ["rgrSetTempoSync", "enabled"],
    "timeDivision": ["rgrSetTimeDivision", "value", 0, 16, { "choices": "tempo division" }],
    "stereoEnabled": ["rgrSetStereoEnabled", "enabled"],
    "bypassed": ["rgrSetBypass", "bypass"],
    "listen": ["rgrSetListen", "enabled"]
  },
  "reflektG": {
    "predelayMs": ["reflektSetPredelay", "value", 0, 500, { "name": "Pre-delay" }],
    "decay": ["reflektSetDecay", "value", 0, 1],
    "size": ["reflektSetSize", "value", 0.25, 4],
    "rPos": ["reflektSetRPos", "value", 0, 1, { "name": "Position" }],
    "wet": ["reflektSetWet", "value", 0, 1],
    "dry": ["reflektSetDry", "value", 0, 1],
    "start": ["reflektSetStart", "value", 0, 1],
    "reverse": ["reflektSetReverse", "enabled"],
    "mute": ["reflektSetMute", "enabled"],
    "bypassed": ["reflektSetBypass", "bypass"],
    "listen": ["reflektSetListen", "enabled"],
    "irCategory": ["reflektSetCategory", "value", 0, 2, { "name": "Room category", "choices": ["Rooms", "Dark halls", "Bright spaces"] }],
    "irSelector": ["reflektSetIR", "value", 0, 3, { "name": "Room", "choices": { "by": "irCategory", "lists": [
      ["1.7 s, 7 kHz", "2.4 s, 6.5 kHz", "3 s, 6 kHz", "1.2 s, 8 kHz"],
      ["4 s, 4 kHz", "3.5 s, 3.5 kHz", "2.8 s, 5.5 kHz", "2 s, 5 kHz"],
      ["1.5 s, 12 kHz", "1 s, 9 kHz", "2.5 s, 11 kHz", "0.8 s, 14 kHz"]] } }]
  },
  "traktrvG": {
    "size": ["traktrvSetSize", "value", 0, 1],
    "lpHz": ["traktrvSetLP", "value", 200, 20000, { "name": "Low-pass" }],
    "hpHz": ["traktrvSetHP", "value", 20, 2000, { "name": "High-pass" }],
    "mix": ["traktrvSetMix", "value", 0, 1],
    "freeze": ["traktrvSetFreeze", "enabled"],
    "mute": ["traktrvSetMute", "enabled"],
    "bypassed": ["traktrvSetBypass", "bypass"],
    "listen": ["traktrvSetListen", "enabled"]
  },
  "hsynthG": {
    "trig": ["hsynthSetTrig", "value", 0, 1, { "name": "Trigger" }],
    "subMix": ["hsynthSetSubMix", "value", 0, 1, { "name": "Sub mix" }],
    "dryMix": ["hsynthSetDryMix", "value", 0, 1],
    "octMix": ["hsynthSetOctMix", "value", 0, 1, { "name": "Octave mix" }],
    "sqrMix": ["hsynthSetSqrMix", "value", 0, 1, { "name": "Square mix" }],
    "attMs": ["hsynthSetAtt", "value", 0.1, 200, { "name": "Attack" }],
    "res": ["hsynthSetRes", "value", 0, 0.95, { "name": "Resonance" }],
    "startHz": ["hsynthSetStart", "value", 50, 18000, { "name": "Start" }],
    "stopHz": ["hsynthSetStop", "value", 50, 18000, { "name": "Stop" }],
    "rateMs": ["hsynthSetRate", "value", 1, 2000, { "name": "Rate" }],
    "mode": ["hsynthSetMode", "mode", 0, 1, { "choices": ["Normal", "Low"] }],
    "bypassed": ["hsynthSetBypass", "bypass"],
    "listen": ["hsynthSetListen", "enabled"]
  },
  "duzoriraroveG": {
    "width": ["smgSetWidth", "value", -100, 100, { "unit": "%" }],
    "outGainDb": ["smgSetGain", "value", -24, 24, { "name": "Output gain" }],
    "delayWarp": ["smgSetDelayWarp", "value", 0, 100, { "unit": "%" }],
    "mode": ["smgSetMode", "value", 0, 21, { "choices": "fdn modes" }],
    "lowCut": ["smgSetLowCut", "value", 10, 2000, { "unit": "Hz" }]
  },
  "mullG": {
    "drive": ["mullSetDrive", "value", 0, 1],
    "tone": ["mullSetTone", "value", 0, 1],
    "feedback": ["mullSetFeedback", "value", 0, 1],
    "mix": ["mullSetMix", "value", 0, 1],
    "gateOn": ["mullSetGate", "enabled", null, null, { "name": "Gate" }],
    "fbInvert": ["mullSetFbInvert", "enabled", null, null, { "name": "Invert feedback" }],
    "bypassed": ["mullSetBypass", "bypass"],
    "listen": ["mullSetListen", "enabled"]
  },
  "harmonizer": {
    "tuningMode": ["harmonizerSetTuningMode", "value", 0, 2, { "choices": ["Nearest note of the scale", "Fixed note", "Held MIDI notes"] }],
    "tuningKey": ["harmonizerSetTuningKey", "value", 0, 11, { "choices": ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] }],
    "tuningScale": ["harmonizerSetTuningScale", "value", 0, 2, { "choices": ["Major", "Natural minor", "Chromatic"] }],
    "pitchMono": ["harmonizerSetNote", "value", 0, 127, { "unit": "note", "name": "Fixed note" }],
    "noteShift": ["harmonizerSetNoteShift", "value", -12, 12, { "unit": "st" }],
    "octaveOn": ["harmonizerSetOctave", "value", null, null, { "name": "Octave below" }]
  },
  "humanHarmony": {
    "bypassed": ["humanHarmonySetBypassed", "value"],
    "additionalOutputs": ["chainSetNodeOutputs", "additionalOutputs", 0, 8, { "name": "Additional outputs", "unit": "outputs" }]
  },
  "fxSplit": {
    "mode": ["masterFxSplitSetMode", "mode", 0, 3, { "name": "Split", "choices": ["Full signal", "Mid / side", "Two bands", "Three bands"] }]
  },
  "fxJoin": {
    "mode": ["fxJoinSetMode", "mode", 0, 1, { "name": "Join", "choices": ["Left / right", "Mid / side"] }]
  }
};

// The engines' own view settings (which view, meter or span their panels show): kept with the
// node, not sound settings, so not offered.
var LX_VIEW_SETTINGS = {
  "eqZ": ["analyzerMode", "fftSize", "fftWindow", "smoothing", "average", "peakHold", "peakHoldMs"],
  "maxZ": ["currentlyVisibleMeter", "historySpan", "activeView"],
  "vcz": ["meterViewMode", "traceSpan"],
  "vlimZ": ["historySpan", "activeView"],
  "tdlyG": ["activeView", "historySpan"]
};
