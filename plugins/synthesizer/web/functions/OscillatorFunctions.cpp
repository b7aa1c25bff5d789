/*
 * Carries the page's oscillator calls into edits of the processor's model. The registration at the
 * end ties each page name to a handler through makeArgumentsHandler, so a handler runs only when
 * the call brought an argument object. Simple handlers read their arguments and set one value;
 * duplicating and deleting go to shared editing functions whose failure becomes the error reply. A
 * custom waveform takes the longest path: its percent pairs are converted and gathered in a
 * separate record, which reaches the model only once it is filled.
 */
#include "web/functions/OscillatorFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/OscillatorEdits.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace lumivarex
{
namespace
{
constexpr int lastOscillator = numOscillators - 1;

juce::String oscParamId (int oscillator, const char* suffix)
{
    return "osc_" + juce::String (oscillator + 1) + "_" + suffix;
}

// The page draws in percent: x 0..100 and y -100..100 for 0..1 and -1..1. A pair whose numbers
// are missing or not finite is no point.
bool readPercentPair (const juce::var& value, float& x, float& y)
{
    const auto* pair = value.getArray();
    if (pair == nullptr || pair->size() < 2)
        return false;
    // NaN as the fallback lets one test below catch both a missing number and one that is not
    // finite.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float px = readFiniteFloat (pair->getReference (0), notANumber);
    const float py = readFiniteFloat (pair->getReference (1), notANumber);
    // Nothing is written until both numbers have passed, so a refused pair leaves the caller's
    // values as they were; readControlPoints relies on this.
    if (std::isnan (px) || std::isnan (py))
        return false;
    // Values outside the page's range are limited, not refused: the pair [150, -50] becomes x = 1
    // and y = -0.5.
    x = juce::jlimit (0.0f, 1.0f, (float) (px * 0.01));
    y = juce::jlimit (-1.0f, 1.0f, (float) (py * 0.01));
    return true;
}

// Control points keep their position: an entry that is no pair leaves its segment's point at zero.
void readControlPoints (const juce::var& value, int segmentCount, float* xs, float* ys)
{
    const auto* list = value.getArray();
    if (list == nullptr)
        return;
    // Entries beyond the last segment are ignored, and a list that is too short leaves the
    // remaining segments untouched.
    for (int i = 0; i < std::min (segmentCount, list->size()); ++i)
        readPercentPair (list->getReference (i), xs[i], ys[i]);
}

//==============================================================================
NativeReply setEnabled (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // The index is limited rather than refused, so one that is too large switches the last
    // oscillator.
    processor.model().setOscEnabled (readIntegerArg (args, "oscIdx", 0, 0, lastOscillator), readFlagArg (args, "enabled"));
    return makeOkReply();
}

NativeReply setVisibleCount (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // This is a count, not an index, so numOscillators itself is allowed.
    processor.model().visibleOscCount = readIntegerArg (args, "count", 0, 0, numOscillators);
    return makeOkReply();
}

NativeReply duplicate (SynthProcessor& processor, const juce::DynamicObject& args)
{
    juce::String problem;
    // A negative result means no copy was made, and `problem` then holds the text for the page.
    const int target = duplicateOscillator (processor.model(), readIntegerArg (args, "srcOscIdx", 0, 0, lastOscillator), problem);
    if (target < 0)
        return makeErrorReply (problem);
    // Wired as the original: it sounds at once.
    return makeOkDataReply (makeJsonObject ({ { "newOscIdx", target } }));
}

NativeReply remove (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Read without limits on purpose of the check below: a limited index would turn a wrong number
    // into the deletion of the first or last oscillator.
    const int oscillator = readIntegerArg (args, "oscIdx");
    if (! removeOscillator (processor.model(), oscillator))
        return makeErrorReply ("oscIdx out of range");
    return makeOkReply();
}

NativeReply setCustomWaveform (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int oscillator = readIntegerArg (args, "oscIdx", 0, 0, lastOscillator);
    const auto* points = args.getProperty ("points").getArray();
    if (points == nullptr)
        return makeErrorReply ("missing points");

    auto shape = std::make_unique<CustomShapeRecord>();
    // The limit counts entries read, not points kept: with two bad entries among the first
    // maxPoints, at most maxPoints - 2 points are stored. It also keeps the write position below
    // inside the arrays.
    for (int i = 0; i < std::min (points->size(), CustomShapeRecord::maxPoints); ++i)
    {
        const int n = shape->pointCount;
        // Entries that are no point are skipped, so the stored points have no gaps.
        if (readPercentPair (points->getReference (i), shape->pointX[n], shape->pointY[n]))
            ++shape->pointCount;
    }
    // n points enclose n - 1 segments; without points this would be -1, so it is held at 0 and no
    // control point is read.
    const int segmentCount = std::max (0, shape->pointCount - 1);

    if (const auto* types = args.getProperty ("segmentTypes").getArray())
        for (int i = 0; i < std::min (types->size(), CustomShapeRecord::maxSegments); ++i)
            shape->segmentTypes[i] = (uint8_t) readLimitedInt (types->getReference (i), 0, 2);

    readControlPoints (args.getProperty ("ctrlA"), segmentCount, shape->ctrlAX, shape->ctrlAY);
    readControlPoints (args.getProperty ("ctrlB"), segmentCount, shape->ctrlBX, shape->ctrlBY);

    // Handed over last, so the call that returns "missing points" leaves the present shape alone.
    processor.model().oscData.setOscCustomShape (oscillator, *shape);
    return makeOkReply();
}

NativeReply setName (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // An absent or null name arrives as empty text.
    processor.model().graphModel.setOscName (readIntegerArg (args, "oscIdx"), args.getProperty ("name").toString());
    return makeOkReply();
}

NativeReply setWarpCollapsed (SynthProcessor& processor, const juce::DynamicObject& args)
{
    processor.model().graphModel.setWarpCollapsed (readIntegerArg (args, "oscIdx"), readFlagArg (args, "collapsed"));
    return makeOkReply();
}
} // namespace

void addOscillatorFunctions (NativeFunctionRegistry& table)
{
    table.add ("oscSetEnabled", NativeWrapperKind::EchoOscEnabled, makeArgumentsHandler (setEnabled));
    table.add ("oscSetVisibleCount", NativeWrapperKind::Plain, makeArgumentsHandler (setVisibleCount));
    // Duplicating and deleting change more than a plain reply tells the page, so these two are
    // registered with the full refresh.
    table.addRefreshAll ("oscDuplicate", true, makeArgumentsHandler (duplicate));
    table.addRefreshAll ("oscDelete", true, makeArgumentsHandler (remove));
    table.add ("oscSetCustomWaveform", NativeWrapperKind::Plain, makeArgumentsHandler (setCustomWaveform));
    table.add ("oscSetName", NativeWrapperKind::Plain, makeArgumentsHandler (setName));
    table.add ("warpSetCollapsed", NativeWrapperKind::Plain, makeArgumentsHandler (setWarpCollapsed));
}
} // namespace lumivarex
