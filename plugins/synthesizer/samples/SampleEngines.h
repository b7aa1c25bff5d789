#pragma once

// The sample banks and engines the processor owns. The instrument engine arrives later; until then
// it holds nothing and the instruments' samples are not heard. The folder scan and its cache are
// in SampleScanCache.h, the browser's root folder in SampleBrowserSettings.h.

#include "samples/SampleBrowserSettings.h"
#include "samples/SampleScanCache.h"

#include "samples/DrumKitBank.h"
#include "samples/DrumVoiceEngine.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SamplePreviewPlayer.h"
#include "samples/SampleRackBank.h"
#include "samples/SampleRackPlayer.h"

namespace lumivarex
{
class SampleInstrumentEngine {};
} // namespace lumivarex
