/*
 * Loads a VST3 bundle through its exported functions and drives the plug-in through the bare
 * interfaces, with parameter and event lists of fixed capacity. The module gives the factory, the
 * factory the component and its controller, and the processing object runs blocks on that
 * component. A constructor that fails stops there and leaves a text in error, which the caller has
 * to look at before going on. For each block the caller fills the input changes and events, calls
 * process and then reads the output channels and output changes.
 */
#include "support/RawVst3Host.h"

namespace lumivarex::test
{
using namespace Steinberg;

Vst3Module::Vst3Module (const juce::File& bundle)
{
    // A bundle Foo.vst3 is expected to hold Contents/x86_64-linux/Foo.so, so a renamed bundle
    // folder is not found.
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! library.open (binary.getFullPathName()))
    {
        error = "cannot open " + binary.getFullPathName();
        return;
    }
    using ModuleEntryFunction = bool (*) (void*);
    using GetFactoryFunction = IPluginFactory* (*)();
    auto moduleEntry = (ModuleEntryFunction) library.getFunction ("ModuleEntry");
    auto getFactory = (GetFactoryFunction) library.getFunction ("GetPluginFactory");
    // The module is entered only when both functions exist, and entered records its answer so that
    // the destructor leaves only a module that was entered. The factory is asked for after this,
    // as the module may set itself up on entry.
    if (moduleEntry == nullptr || getFactory == nullptr || ! (entered = moduleEntry (library.getNativeHandle())))
    {
        error = "not a VST3 module";
        return;
    }
    factory = getFactory();
    if (factory == nullptr)
        error = "no factory";
}

Vst3Module::~Vst3Module()
{
    // The factory's code lives in the module, so it is released before the module is told to exit.
    if (factory != nullptr)
        factory->release();
    if (entered)
        if (auto moduleExit = (bool (*)()) library.getFunction ("ModuleExit"))
            moduleExit();
}

tresult PLUGIN_API RawComponentHandler::queryInterface (const TUID iid, void** object)
{
    if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *object = this;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

RawVst3Plugin::RawVst3Plugin (const juce::File& bundle, Vst::IComponentHandler* handler) : module (bundle)
{
    if (module.factory == nullptr)
    {
        error = module.error;
        return;
    }
    // Goes on until a class yields a component: other categories, such as controllers, are passed
    // over, and of several audio effects the first that can be created is taken.
    for (int32 i = 0; i < module.factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (module.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            module.factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
    }
    TUID controllerClass {};
    // The order matters, since each step needs the one before: the initialized component names its
    // controller's class, from which the controller is made and initialized. A component that
    // names no separate class is refused.
    if (component == nullptr || component->initialize (nullptr) != kResultOk
        || component->getControllerClassId (controllerClass) != kResultTrue
        || module.factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) != kResultOk
        || controller == nullptr || controller->initialize (nullptr) != kResultOk)
    {
        error = "no component with an edit controller";
        return;
    }
    componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
    controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
    // Connected both ways, because each side is told only of the peer it is to send messages to.
    if (componentPoint.get() == nullptr || controllerPoint.get() == nullptr
        || componentPoint->connect (controllerPoint) != kResultTrue || controllerPoint->connect (componentPoint) != kResultTrue)
    {
        error = "the component and its controller do not connect";
        return;
    }
    // A null handler means the caller wants none and is no error.
    if (handler != nullptr && controller->setComponentHandler (handler) != kResultTrue)
        error = "the controller takes no component handler";
}

RawVst3Plugin::~RawVst3Plugin()
{
    // The two are parted while both still exist, so neither keeps a pointer to a peer that is
    // gone.
    if (componentPoint.get() != nullptr && controllerPoint.get() != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    // These hold references of their own, which are given up before the objects are terminated and
    // released.
    componentPoint = nullptr;
    controllerPoint = nullptr;
    if (controller != nullptr)
    {
        // The handler belongs to the caller, so the controller is made to forget it before it
        // shuts down.
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}
} // namespace lumivarex::test

namespace lumivarex::test
{
using namespace Steinberg;

tresult PLUGIN_API RawParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

tresult PLUGIN_API RawParameterChanges::Queue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // A full queue refuses the point and leaves index alone. Points stay in the order they were
    // added, with no sorting by offset, so the caller adds them in time order.
    if (count >= maxPoints)
        return kResultFalse;
    index = count++;
    points[(size_t) index] = { sampleOffset, value };
    return kResultTrue;
}

tresult PLUGIN_API RawParameterChanges::Queue::queryInterface (const TUID, void** object)
{
    *object = nullptr;
    return kNoInterface;
}

bool RawParameterChanges::add (Vst::ParamID id, int sampleOffset, double value)
{
    int32 index = 0, point = 0;
    // Changes to one parameter share a queue: adding id 7 at offsets 0 and 64 makes one queue with
    // two points. Fails when either the queues or that queue's points are used up.
    auto* queue = addParameterData (id, index);
    return queue != nullptr && queue->addPoint (sampleOffset, value, point) == kResultTrue;
}

bool RawParameterChanges::lastValue (Vst::ParamID id, double& value) const
{
    for (int32 q = 0; q < used; ++q)
        if (const auto& queue = queues[(size_t) q]; queue.id == id && queue.count > 0)
        {
            // The last point added, whatever its offset; value is untouched when the parameter has
            // none.
            value = queue.points[(size_t) queue.count - 1].second;
            return true;
        }
    return false;
}

Vst::IParamValueQueue* PLUGIN_API RawParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API RawParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    // An id already present gets its existing queue back, which keeps ids unique among the used
    // ones.
    for (int32 q = 0; q < used; ++q)
        if (queues[(size_t) q].id == id)
        {
            index = q;
            return &queues[(size_t) q];
        }
    if (used >= maxQueues)
        return nullptr;
    index = used++;
    auto& queue = queues[(size_t) index];
    queue.id = id;
    // Slots are reused, so resetting the count is what drops points left from earlier use.
    queue.count = 0;
    return &queue;
}

tresult PLUGIN_API RawParameterChanges::queryInterface (const TUID, void** object)
{
    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API RawEventList::getEvent (int32 index, Vst::Event& e)
{
    if (index < 0 || index >= used)
        return kInvalidArgument;
    e = events[(size_t) index];
    return kResultOk;
}

tresult PLUGIN_API RawEventList::addEvent (Vst::Event& e)
{
    // A full list drops the new event and keeps those it has.
    if (used >= maxEvents)
        return kResultFalse;
    events[(size_t) used++] = e;
    return kResultOk;
}

tresult PLUGIN_API RawEventList::queryInterface (const TUID, void** object)
{
    *object = nullptr;
    return kNoInterface;
}

RawVst3Processing::RawVst3Processing (RawVst3Plugin& plugin, double sampleRate, int blockSize, bool everyBus)
    : processor (plugin.component), component (plugin.component)
{
    // The plug-in has to outlive this object, whose destructor still calls into it.
    if (component == nullptr || processor.get() == nullptr)
    {
        error = "no audio processor";
        return;
    }
    // Setup comes before activation, as VST3 requires, and blockSize is the largest block the
    // plug-in has to expect.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk)
    {
        error = "setupProcessing refused";
        return;
    }

    // The buses switched on pass their channels, the others none.
    const auto makeBuses = [&] (Vst::BusDirection direction, std::vector<std::vector<float>>& channels,
                                std::vector<float*>& pointers, std::vector<Vst::AudioBusBuffers>& buses)
    {
        const int32 count = component->getBusCount (Vst::kAudio, direction);
        buses.assign ((size_t) std::max (0, count), Vst::AudioBusBuffers {});
        std::vector<int32> channelCounts;
        for (int32 b = 0; b < count; ++b)
        {
            Vst::BusInfo info {};
            // The bus is activated only when its information could be read and it is on by default
            // or everyBus is set; a refusal leaves it with no channels.
            const bool on = component->getBusInfo (Vst::kAudio, direction, b, info) == kResultOk
                            && (everyBus || (info.flags & Vst::BusInfo::kDefaultActive) != 0)
                            && component->activateBus (Vst::kAudio, direction, b, true) == kResultOk;
            channelCounts.push_back (on ? info.channelCount : 0);
            for (int32 c = 0; c < channelCounts.back(); ++c)
                channels.emplace_back ((size_t) blockSize, 0.0f);
        }
        for (auto& c : channels)
            pointers.push_back (c.data());
        // The pointer list is cut into buses only once it is complete, since growing could move
        // it. Channel counts 2, 0, 2 give the starts 0, 2, 2; first moves on by the current bus's
        // count before b does.
        for (int32 b = 0, first = 0; b < count; first += channelCounts[(size_t) b], ++b)
        {
            buses[(size_t) b].numChannels = channelCounts[(size_t) b];
            buses[(size_t) b].channelBuffers32 = channelCounts[(size_t) b] > 0 ? pointers.data() + first : nullptr;
        }
    };
    makeBuses (Vst::kInput, inputChannels, inputPointers, inputs);
    makeBuses (Vst::kOutput, outputChannels, outputPointers, outputs);
    for (int32 b = 0; b < component->getBusCount (Vst::kEvent, Vst::kInput); ++b)
        component->activateBus (Vst::kEvent, Vst::kInput, b, true);
    // Counts the channels of all the output buses switched on, so two mono buses pass as well.
    if (outputChannels.size() < 2)
    {
        error = "no stereo output";
        return;
    }

    if (component->setActive (true) != kResultOk)
    {
        error = "setActive refused";
        return;
    }
    // Set only once activation succeeded; process and the destructor both go by it.
    active = true;
    processor->setProcessing (true);

    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = context.timeSigDenominator = 4;
    // The flags tell the plug-in which fields it may use, here a steady 120 beats a minute in 4/4,
    // where a beat lasts 24000 samples at 48 kHz.
    context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;

    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = (int32) inputs.size();
    data.numOutputs = (int32) outputs.size();
    // The block data points into this object's own members, so they must stay where they are for
    // as long as process is called.
    data.inputs = inputs.empty() ? nullptr : inputs.data();
    data.outputs = outputs.data();
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = &events;
    data.processContext = &context;
}

RawVst3Processing::~RawVst3Processing()
{
    if (active)
    {
        // Undoes the constructor's last steps in reverse, processing before activation.
        processor->setProcessing (false);
        component->setActive (false);
    }
}

tresult RawVst3Processing::process()
{
    if (! active)
        return kNotInitialized;
    // Output changes are cleared before the block so that they can be read after it, inputs after
    // it so that each is delivered once, even when the block is refused.
    outputChanges.clear();
    const auto result = processor->process (data);
    inputChanges.clear();
    events.clear();
    // The running time moves on by one block: 0, 512, 1024 for blocks of 512.
    context.continousTimeSamples += data.numSamples;
    return result;
}
} // namespace lumivarex::test
