#include "platform/WebViewHost.h"

namespace lumivarex::platform
{
WebViewOptions WebViewOptions::withNativeFunction (const juce::String& name, NativeFunction function) &&
{
    nativeFunctions[name] = std::move (function);
    return std::move (*this);
}

void WebViewHost::emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
{
    if (isPageVisible())
        emitEvent (eventName, payload);
}

namespace
{
// The window a host shows while no real web view exists: the same panel the editor has always
// shown, so a person sees the synthesizer's name rather than an empty or broken window.
class PlaceholderWebView final : public WebViewHost
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff15171c));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText ("Lumivarex Synthesizer", getLocalBounds(), juce::Justification::centred);
    }

    void goToURL (const juce::String&) override {}
    bool isPageVisible() const override { return false; }
    void emitEvent (const juce::String&, const juce::var&) override {}
};
} // namespace

std::unique_ptr<WebViewHost> createWebViewHost (WebViewOptions, WebViewHost::PageListener&)
{
    return std::make_unique<PlaceholderWebView>();
}

juce::String getResourceProviderRoot()
{
    return "lumivarex://editor/";
}
} // namespace lumivarex::platform
