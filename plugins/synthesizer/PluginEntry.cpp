#include "engine/SynthProcessor.h"
#include "platform/Environment.h"
#include "platform/WarmWebView.h"
#include "platform/WebViewHost.h"
#include "web/WebBridge.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"

#include <memory>

namespace
{
// The synthesizer as a host makes it. Where its editor will be the web editor, the web view is got
// ready while the instance lives, so the window shows its page soon after it opens, and its
// helper is checked meanwhile, so opening the window does not wait for that either.
class PluginInstance final : public lumivarex::SynthProcessor
{
public:
    PluginInstance()
    {
        using namespace lumivarex;
        const bool webEditorLikely = ! platform::isEnvironmentTrimmedOne ("LUMIVAREX_LEGACY_UI")
                                     && platform::readEnvironment ("DISPLAY").value_or ("").isNotEmpty()
                                     && findWebUiFolder().getChildFile ("index.html").existsAsFile();
        if (! webEditorLikely)
            return;
        platform::startWebViewCheck();
        warmth = std::make_unique<platform::WebViewWarmth> (WebBridge::makePageOptions (devServerPort), platform::findWebViewHelper(),
                                                            static_cast<SynthProcessor*> (this));
    }

private:
    std::unique_ptr<lumivarex::platform::WebViewWarmth> warmth;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginInstance();
}
