#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lumivarex
{
/** The development server the page may come from instead of the bundle: plain HTTP on the
    loopback interface. It is tried only when "LUMIVAREX_WEB_DEV_SERVER" is "1", since whatever
    listens there receives every native function of the editor. */
constexpr int devServerPort = 5175;
juce::String devServerRoot (int port = devServerPort);
bool isDevServerRequested();
bool isDevServerRunning (int port = devServerPort);

/** "-" and "LUMIVAREX_WEBVIEW_SUFFIX" when that is set and not empty, else empty. The value
    becomes part of a folder name: its first 63 characters are kept, and every character other
    than a letter, digit, ".", "_" or "-" becomes "_". */
juce::String webViewFolderSuffix();

/** The web view's own data, per user: "LumivarexSynthWebView" and the suffix in the user's
    cache folder. */
juce::File webViewDataFolder();

/** "LUMIVAREX_WEBVIEW_SKIP_INITIAL_NAV" is exactly "1". */
bool shouldSkipInitialNavigation();

/** The origin of a root address: the root without its trailing "/". */
juce::String originOf (const juce::String& rootAddress);

/** The Content-Security-Policy of every file the resource provider answers: the page loads,
    runs and reaches nothing outside its own origin's scheme (styles may be inline), and the
    development server only when `devServerRoot` names it. */
juce::String pageContentPolicy (const juce::String& origin, const juce::String& devServerRoot);

/** The page may go only to "about:blank" and to the given origins (the address is the origin
    or continues it with "/", "?" or "#"). */
bool isAllowedPageAddress (const juce::String& address, const juce::StringArray& allowedOrigins);

/** Why the web editor cannot show its page, or empty when it can: the page ("index.html" in the
    web UI folder) must be installed and the web view must start. The web view is asked only
    when the page is there. */
juce::String webEditorUnavailableReason (const juce::File& webUiFolder, const std::function<juce::String()>& webViewUnavailableReason);

/** The same for this plug-in: its own web UI folder and web view. */
bool webEditorCanShowPage();

/** The integer at the end of an error text (its trailing digits, negative after a "-"), 0 when
    there is none. */
int trailingErrorCode (const juce::String& errorText);
} // namespace lumivarex
