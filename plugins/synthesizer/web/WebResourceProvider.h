#pragma once

#include "platform/WebViewHost.h"

#include <optional>

namespace lumivarex
{
/** Answers one request to the provider's origin from the web UI folder: the path (from "/",
    possibly with a query) in, the file's bytes and content type out. Paths without a "." that
    name no file are in-page routes and get "index.html". HTML is served with its module scripts
    turned into deferred classic scripts. Nothing outside the folder is ever served. */
std::optional<platform::WebResource> serveUiResource (const juce::File& webUiFolder, const juce::String& path);

/** The content type for a file, by its extension in any letter case. */
juce::String contentTypeForFile (const juce::File& file);

/** " type=\"module\"" becomes " defer" and " crossorigin" goes, over the whole text. */
juce::String rewriteUiHtml (const juce::String& html);

/** The folder whose files the provider serves: "Resources/webview-ui" of the plug-in bundle
    the module lies in, else the developer folder (development builds only; empty otherwise). */
juce::File findWebUiFolder();
juce::File findWebUiFolder (const juce::File& moduleFile, const juce::File& developerFolder);

/** The checkout's page folder compiled into development builds; empty in release builds. */
juce::File developerWebUiFolder();
} // namespace lumivarex
