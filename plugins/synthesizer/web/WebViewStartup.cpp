/*
 * Decides, before and while the editor page is shown, where it may come from, what it may reach
 * and whether it can be shown at all. The switches are read from the environment on each call, so
 * nothing is cached between calls. The origin derived from a root address feeds the content policy
 * and has the form the address check expects. The availability check looks for the page first and
 * asks the web view second, and its one piece of shared state is a flag that keeps a log line from
 * repeating.
 */
#include "web/WebViewStartup.h"

#include "platform/Environment.h"
#include "platform/LoopbackProbe.h"
#include "platform/UserFolders.h"
#include "platform/WebViewHost.h"
#include "web/WebResourceProvider.h"

#include <atomic>
#include <limits>

namespace lumivarex
{
namespace
{
// Also serves as a marker: webEditorCanShowPage recognises a missing page by this beginning, so
// every such reason must start with it.
constexpr const char* pageMissingReason = "the editor page is not installed";
} // namespace

juce::String devServerRoot (int port)
{
    return "http://127.0.0.1:" + juce::String (port) + "/";
}

bool isDevServerRequested()
{
    return platform::readEnvironment ("LUMIVAREX_WEB_DEV_SERVER").value_or ("") == "1";
}

bool isDevServerRunning (int port)
{
    return platform::canConnectToLoopback (port, 300);
}

juce::String webViewFolderSuffix()
{
    // The variable was read into 64 characters, terminator included.
    constexpr int maxSuffixChars = 63;
    const auto value = platform::readEnvironment ("LUMIVAREX_WEBVIEW_SUFFIX").value_or ("").substring (0, maxSuffixChars);
    if (value.isEmpty())
        return {};

    juce::String suffix ("-");
    for (auto c : value)
    {
        // Path separators are replaced too, so the suffix stays part of one folder name: "../dev
        // 1" gives "-.._dev_1".
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '.' || c == '_' || c == '-';
        suffix << juce::String::charToString (safe ? c : (juce::juce_wchar) '_');
    }
    return suffix;
}

juce::File webViewDataFolder()
{
    return platform::getCacheFolder().getChildFile ("LumivarexSynthWebView" + webViewFolderSuffix());
}

bool shouldSkipInitialNavigation()
{
    return platform::readEnvironment ("LUMIVAREX_WEBVIEW_SKIP_INITIAL_NAV").value_or ("0") == "1";
}

juce::String originOf (const juce::String& rootAddress)
{
    return rootAddress.endsWithChar ('/') ? rootAddress.dropLastCharacters (1) : rootAddress;
}

juce::String pageContentPolicy (const juce::String& origin, const juce::String& devServerRoot)
{
    auto own = origin.upToFirstOccurrenceOf (":", true, false);
    auto connect = own;
    if (devServerRoot.isNotEmpty())
    {
        own << " " << originOf (devServerRoot);
        // An http source does not admit web sockets, so the same host and port are listed again
        // under "ws:".
        connect << " " << originOf (devServerRoot) << " " << originOf (devServerRoot).replaceFirstOccurrenceOf ("http:", "ws:");
    }
    return "default-src " + own + "; script-src " + own + "; style-src " + own + " 'unsafe-inline'; img-src " + own
           + " data: blob:; font-src " + own + " data:; media-src " + own + " data: blob:; connect-src " + connect
           + "; worker-src " + own + " blob:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

bool isAllowedPageAddress (const juce::String& address, const juce::StringArray& allowedOrigins)
{
    if (address == "about:blank")
        return true;

    for (const auto& origin : allowedOrigins)
    {
        // An empty origin is a prefix of every address, so it must be skipped.
        if (origin.isEmpty() || ! address.startsWith (origin))
            continue;
        const auto next = address[origin.length()];
        if (next == 0 || next == '/' || next == '?' || next == '#')
            return true;
    }
    return false;
}

juce::String webEditorUnavailableReason (const juce::File& webUiFolder, const std::function<juce::String()>& webViewUnavailableReason)
{
    // The folder it looked in is named, so that a bundle copied without its page can be mended.
    if (! webUiFolder.getChildFile ("index.html").existsAsFile())
        return juce::String (pageMissingReason) + ": no index.html in "
               + (webUiFolder == juce::File() ? juce::String ("(no folder found)") : webUiFolder.getFullPathName());
    return webViewUnavailableReason();
}

bool webEditorCanShowPage()
{
    const auto folder = findWebUiFolder();
    const auto reason = webEditorUnavailableReason (folder, platform::webViewUnavailableReason);
    // The web view tells its own reasons once; a page missing from the bundle is told here, once,
    // so that a copied app or bundle without its page does not show the native editor unexplained.
    static std::atomic<bool> toldPageMissing { false };
    // The flag is exchanged only after the prefix matches, so other reasons do not use up the
    // single message.
    if (reason.startsWith (pageMissingReason) && ! toldPageMissing.exchange (true))
        juce::Logger::writeToLog ("Lumivarex: no web view for the editor: " + reason);
    return reason.isEmpty();
}

int trailingErrorCode (const juce::String& errorText)
{
    int start = errorText.length();
    while (start > 0 && juce::CharacterFunctions::isDigit (errorText[start - 1]))
        --start;
    if (start == errorText.length())
        return 0;

    const auto digits = errorText.substring (start);
    const bool negative = start > 0 && errorText[start - 1] == '-';
    const auto value = digits.getLargeIntValue();
    // Limited before the sign is applied, so negating cannot overflow; "error -105" yields digits
    // "105" and returns -105.
    const auto limited = (int) juce::jmin<juce::int64> (value, std::numeric_limits<int>::max());
    return negative ? -limited : limited;
}
} // namespace lumivarex
