#include "support/RawVst3Host.h"

namespace lumivarex::test
{
using namespace Steinberg;

Vst3Module::Vst3Module (const juce::File& bundle)
{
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
    if (factory != nullptr)
        factory->release();
    if (entered)
        if (auto moduleExit = (bool (*)()) library.getFunction ("ModuleExit"))
            moduleExit();
}

RawVst3Plugin::RawVst3Plugin (const juce::File& bundle, Vst::IComponentHandler* handler) : module (bundle)
{
    if (module.factory == nullptr)
    {
        error = module.error;
        return;
    }
    for (int32 i = 0; i < module.factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (module.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            module.factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
    }
    TUID controllerClass {};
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
    if (componentPoint.get() == nullptr || controllerPoint.get() == nullptr
        || componentPoint->connect (controllerPoint) != kResultTrue || controllerPoint->connect (componentPoint) != kResultTrue)
    {
        error = "the component and its controller do not connect";
        return;
    }
    if (handler != nullptr && controller->setComponentHandler (handler) != kResultTrue)
        error = "the controller takes no component handler";
}

RawVst3Plugin::~RawVst3Plugin()
{
    if (componentPoint.get() != nullptr && controllerPoint.get() != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    componentPoint = nullptr;
    controllerPoint = nullptr;
    if (controller != nullptr)
    {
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
