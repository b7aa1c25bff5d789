#pragma once

// The sample banks and engines the processor owns. The folder scan and its cache are in
// SampleScanCache.h, the browser's root folder in SampleBrowserSettings.h.

#include "samples/SampleBrowserSettings.h"
#include "samples/SampleScanCache.h"

#include "samples/DrumKitBank.h"
#include "samples/DrumVoiceEngine.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleInstrumentEngine.h"
#include "samples/SampleLoader.h"
#include "samples/SampleMemoryBudget.h"
#include "samples/SamplePreviewPlayer.h"
#include "samples/SampleRackBank.h"
#include "samples/SampleRackPlayer.h"
