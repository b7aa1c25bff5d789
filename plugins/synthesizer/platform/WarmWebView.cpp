#include "platform/WarmWebView.h"

#include "platform/LinuxWebView.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace lumivarex::platform
{
namespace
{
// What a warm helper for one instance is started from.
struct Recipe
{
    int instance = 0;
    juce::File helper;
    juce::StringArray arguments;
};

// Message thread only.
struct Pool
{
    std::vector<Recipe> instances;
    int openViews = 0;
    std::shared_ptr<WebViewHelperProcess> process;
    Recipe warmRecipe;
    std::string windowId;
    int failures = 0;
    bool startScheduled = false;
};

// Never destroyed: it holds nothing once the last instance has gone, and the framework's message
// thread may be gone before static objects are.
Pool& pool()
{
    static auto* const p = new Pool();
    return *p;
}

std::atomic<int> nextInstance { 1 };
std::atomic<bool> shownWindow { false };

void onMessageThread (std::function<void()> job)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        job();
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync (std::move (job));
}

void let (std::shared_ptr<WebViewHelperProcess> process)
{
    if (process == nullptr)
        return;
    process->onMessage = nullptr;
    process->onDisconnected = nullptr;
    process->stop();
}

void stopWarm()
{
    auto& p = pool();
    p.windowId.clear();
    let (std::move (p.process));
}

bool wanted()
{
    const auto& p = pool();
    return ! p.instances.empty() && p.openViews < (int) p.instances.size() && p.failures < WebViewWarmth::maxFailures;
}

void refresh();

void lost (const WebViewHelperProcess* which)
{
    auto& p = pool();
    if (p.process.get() != which)
        return;
    ++p.failures;
    juce::Logger::writeToLog ("Lumivarex: the web view helper started ahead of the editor ended");
    p.windowId.clear();
    // Stopped after the message that told of it has been delivered.
    juce::MessageManager::callAsync ([gone = std::move (p.process)]() mutable { let (std::move (gone)); refresh(); });
}

void heard (const WebViewHelperProcess* which, const wire::Message& m)
{
    auto& p = pool();
    if (p.process.get() != which)
        return;
    if (m.type == wire::Type::ready)
    {
        p.windowId = m.field (0);
        shownWindow = true;
    }
    else if (m.type == wire::Type::stopped)
        lost (which);
}

void startWarm()
{
    auto& p = pool();
    if (! wanted() || p.process != nullptr)
        return;

    const auto recipe = p.instances.back();
    auto arguments = recipe.arguments;
    arguments.add (warm::warmArgument);
    juce::String error;
    std::shared_ptr<WebViewHelperProcess> started = WebViewHelperProcess::start (recipe.helper, arguments, error);
    if (started == nullptr)
    {
        ++p.failures;
        return;
    }
    const auto* raw = started.get();
    started->onMessage = [raw] (const wire::Message& m) { heard (raw, m); };
    started->onDisconnected = [raw] { lost (raw); };
    p.process = std::move (started);
    p.warmRecipe = recipe;
}

void refresh()
{
    auto& p = pool();
    if (! wanted())
    {
        stopWarm();
        return;
    }
    if (p.process != nullptr || p.startScheduled)
        return;
    p.startScheduled = true;
    juce::Timer::callAfterDelay (WebViewWarmth::startDelayMs, []
                                 {
                                     pool().startScheduled = false;
                                     startWarm();
                                 });
}
} // namespace

WebViewWarmth::WebViewWarmth (const WebViewOptions& options, const juce::File& helper) : id (nextInstance++)
{
    onMessageThread ([recipe = Recipe { id, helper, LinuxWebView::helperArgumentsFor (options) }]
                     {
                         pool().instances.push_back (recipe);
                         refresh();
                     });
}

WebViewWarmth::~WebViewWarmth()
{
    onMessageThread ([instance = id]
                     {
                         auto& instances = pool().instances;
                         instances.erase (std::remove_if (instances.begin(), instances.end(),
                                                          [instance] (const Recipe& r) { return r.instance == instance; }),
                                          instances.end());
                         refresh();
                     });
}

namespace warm
{
std::optional<Helper> take (const juce::File& helper, const juce::StringArray& arguments)
{
    auto& p = pool();
    if (p.process == nullptr || ! p.process->isConnected() || p.warmRecipe.helper != helper || p.warmRecipe.arguments != arguments)
        return std::nullopt;

    Helper taken { std::move (p.process), std::exchange (p.windowId, {}) };
    taken.process->onMessage = nullptr;
    taken.process->onDisconnected = nullptr;
    return taken;
}

void viewOpened()
{
    ++pool().openViews;
    refresh();
}

void viewClosed()
{
    --pool().openViews;
    refresh();
}

int processId()
{
    const auto& p = pool();
    return p.process != nullptr ? p.process->getProcessId() : -1;
}

bool hasShownWindow()
{
    return shownWindow.load();
}
} // namespace warm
} // namespace lumivarex::platform
