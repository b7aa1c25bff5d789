#include "platform/WarmWebView.h"

#include "platform/LinuxWebView.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace lumivarex::platform
{
namespace
{
// What a warm helper for one instance is started from.
struct Recipe
{
    int instance = 0;
    const void* owner = nullptr;
    juce::File helper;
    juce::StringArray arguments;
    bool fellBack = false;   // its editor showed the native editor instead
};

void startScheduled();

// The scheduled start. A timer of the pool's own, never freed: the last instance stops it from
// whatever thread it goes on, so no one-shot of the framework's is left behind when the host shuts
// the framework's runtime down (one that never fires is never freed).
struct StartTimer final : juce::Timer
{
    void timerCallback() override { startScheduled(); }
};

// Message thread only, but for what `lock` guards: instances come and go on the host's threads,
// and a job posted to the message thread may never run (below).
struct Pool
{
    std::mutex lock;
    std::vector<Recipe> instances;
    // A host shuts the framework's runtime down once it holds no instance, and a start scheduled
    // then is lost with it: it is stopped and forgotten when the last instance goes.
    bool startScheduled = false;
    StartTimer startTimer;

    int openViews = 0;
    std::shared_ptr<WebViewHelperProcess> process;
    Recipe warmRecipe;
    std::string windowId;
    int failures = 0;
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

// The instance a warm helper is made for, when one is wanted.
std::optional<Recipe> wantedRecipe()
{
    auto& p = pool();
    const std::lock_guard<std::mutex> guard (p.lock);
    const auto waiting = std::find_if (p.instances.rbegin(), p.instances.rend(), [] (const Recipe& r) { return ! r.fellBack; });
    const auto wanting = std::count_if (p.instances.begin(), p.instances.end(), [] (const Recipe& r) { return ! r.fellBack; });
    if (waiting == p.instances.rend() || p.openViews >= (int) wanting || p.failures >= WebViewWarmth::maxFailures)
        return std::nullopt;
    return *waiting;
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
    const auto wanted = wantedRecipe();
    if (! wanted || p.process != nullptr)
        return;

    const auto& recipe = *wanted;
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
    if (! wantedRecipe())
    {
        stopWarm();
        return;
    }
    if (p.process != nullptr)
        return;

    const std::lock_guard<std::mutex> guard (p.lock);
    if (std::exchange (p.startScheduled, true))
        return;
    p.startTimer.startTimer (WebViewWarmth::startDelayMs);
}

void startScheduled()
{
    auto& p = pool();
    p.startTimer.stopTimer();
    {
        const std::lock_guard<std::mutex> guard (p.lock);
        if (! std::exchange (p.startScheduled, false))
            return;
    }
    startWarm();
}
} // namespace

WebViewWarmth::WebViewWarmth (const WebViewOptions& options, const juce::File& helper, const void* instance) : id (nextInstance++)
{
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> guard (p.lock);
        p.instances.push_back ({ id, instance, helper, LinuxWebView::helperArgumentsFor (options) });
    }
    onMessageThread (refresh);
}

WebViewWarmth::~WebViewWarmth()
{
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> guard (p.lock);
        p.instances.erase (std::remove_if (p.instances.begin(), p.instances.end(), [this] (const Recipe& r) { return r.instance == id; }),
                           p.instances.end());
        if (p.instances.empty() && std::exchange (p.startScheduled, false))
            p.startTimer.stopTimer();
    }
    onMessageThread (refresh);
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

void fellBack (const void* instance)
{
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> guard (p.lock);
        for (auto& recipe : p.instances)
            if (instance != nullptr && recipe.owner == instance)
                recipe.fellBack = true;
    }
    refresh();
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
