#pragma once

#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewHost.h"

#include <memory>
#include <optional>
#include <string>

namespace lumivarex::platform
{
/** Starting the helper, GTK, WebKit's web context and its page process takes seconds: longer than
    a person waits for a window to show what it is. While a plug-in instance lives, one helper is
    kept started ahead of its editor, its view made and its page process running on an empty page,
    idle; the editor that opens next takes it and only has to load its page. There is at most one
    such helper in the process, none while every instance already shows its editor, and none once
    the last instance has gone.

    One of these lives with each plug-in instance. Any thread; the helpers themselves are started,
    handed over and stopped on the message thread. */
class WebViewWarmth
{
public:
    /** `options` those the editor's web view will be made with; `helper` the helper program;
        `instance` what the instance's editors name it by (see warm::fellBack). */
    WebViewWarmth (const WebViewOptions& options, const juce::File& helper, const void* instance = nullptr);
    ~WebViewWarmth();

    /** A warm helper is started this long after an instance appears or an editor closes: a host
        that makes instances only to look at them (a plug-in scan) and deletes them at once starts none. */
    static constexpr int startDelayMs = 300;

    /** After this many warm helpers failed, the process starts no more. */
    static constexpr int maxFailures = 2;

private:
    int id;

    JUCE_DECLARE_NON_COPYABLE (WebViewWarmth)
};

namespace warm
{
/** A warm helper handed over: the process, and the id of its window when it has reported it. */
struct Helper
{
    std::shared_ptr<WebViewHelperProcess> process;
    std::string windowId;
};

/** The warm helper started from exactly this program with exactly these arguments, when there is
    one; it is no longer warm afterwards. Message thread. */
std::optional<Helper> take (const juce::File& helper, const juce::StringArray& arguments);

/** An editor's web view opened or closed: a warm helper is wanted only for an instance without
    one. Message thread. */
void viewOpened();
void viewClosed();

/** The editor of this instance (as its WebViewWarmth names it) gave up its web view for the native
    editor: the instance wants no helper kept ready any more. Message thread. */
void fellBack (const void* instance);

/** The warm helper's process id, -1 when there is none. Message thread. */
int processId();

/** A warm helper has shown its window: the helper runs and the display opens here. Any thread. */
bool hasShownWindow();

/** What a warm helper is started with besides the arguments its editor's web view has. */
inline const char* const warmArgument = "--warm";
} // namespace warm
} // namespace lumivarex::platform
