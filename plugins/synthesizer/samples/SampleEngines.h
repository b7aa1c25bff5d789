#pragma once

// The sample banks and engines the processor owns. The players and the preview arrive later; until
// then they hold nothing and the banks' samples are not heard. The folder scan and its cache are in
// SampleScanCache.h, the browser's root folder in SampleBrowserSettings.h.

#include "samples/SampleBrowserSettings.h"
#include "samples/SampleScanCache.h"

#include "samples/DrumKitBank.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleRackBank.h"

namespace lumivarex
{
class SampleRackPlayer {};
class SampleInstrumentEngine {};
class DrumVoiceEngine {};
class SamplePreviewPlayer {};
} // namespace lumivarex
