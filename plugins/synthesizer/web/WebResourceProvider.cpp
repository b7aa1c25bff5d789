#include "web/WebResourceProvider.h"

#include "platform/RealPaths.h"
#include "platform/TextReading.h"

namespace lumivarex
{
namespace
{
int hexValue (juce::juce_wchar c) noexcept
{
    if (c >= '0' && c <= '9')
        return (int) (c - '0');
    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return (int) (c - 'A') + 10;
    return -1;
}

// Percent escapes decoded once, as bytes of UTF-8; a "%" without two hex digits stays as it is.
// Nothing when the result holds a NUL.
std::optional<juce::String> decodePercentEscapes (const juce::String& path)
{
    juce::MemoryOutputStream bytes;
    const auto utf8 = path.toStdString();
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        auto byte = (unsigned char) utf8[i];
        if (byte == '%' && i + 2 < utf8.size() && hexValue ((juce::juce_wchar) utf8[i + 1]) >= 0
            && hexValue ((juce::juce_wchar) utf8[i + 2]) >= 0)
        {
            byte = (unsigned char) (hexValue ((juce::juce_wchar) utf8[i + 1]) * 16 + hexValue ((juce::juce_wchar) utf8[i + 2]));
            i += 2;
        }
        if (byte == 0)
            return std::nullopt;
        bytes.writeByte ((char) byte);
    }
    return bytes.toUTF8();
}

// The file a request names inside the folder, or nothing for a request that tries to leave it by
// a ".." step (also percent-encoded) or holds a NUL. The path is appended to the folder's, never
// taken on its own, so an absolute or home-relative request stays inside too.
std::optional<juce::File> candidateFor (const juce::File& folder, const juce::String& requestPath)
{
    const auto decoded = decodePercentEscapes (requestPath);
    if (! decoded.has_value())
        return std::nullopt;

    const auto relative = decoded->trimCharactersAtStart ("/");

    for (const auto& step : juce::StringArray::fromTokens (relative, "/", {}))
        if (step == "..")
            return std::nullopt;

    return juce::File (folder.getFullPathName() + "/" + relative);
}

bool isServableFile (const juce::File& folder, const juce::File& file)
{
    // Links are followed, so one leading out of the folder is caught here.
    return file.existsAsFile() && platform::resolvesInside (folder, file);
}
} // namespace

juce::String contentTypeForFile (const juce::File& file)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },  { ".js", "application/javascript" }, { ".css", "text/css" },
        { ".json", "application/json" }, { ".png", "image/png" },        { ".svg", "image/svg+xml" },
        { ".woff2", "font/woff2" },
    };

    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto& [ext, type] : types)
        if (extension == ext)
            return type;
    return "text/plain";
}

juce::String rewriteUiHtml (const juce::String& html)
{
    return html.replace (" type=\"module\"", " defer").replace (" crossorigin", "");
}

std::optional<platform::WebResource> serveUiResource (const juce::File& webUiFolder, const juce::String& path)
{
    // Without a folder every request would name a file from the file system's root.
    if (webUiFolder == juce::File() || ! webUiFolder.isDirectory())
        return std::nullopt;

    auto route = path.upToFirstOccurrenceOf ("?", false, false);
    if (route.isEmpty() || route == "/")
        route = "/index.html";

    auto candidate = candidateFor (webUiFolder, route);
    if (! candidate.has_value())
        return std::nullopt;

    if (! candidate->existsAsFile() && ! route.containsChar ('.'))
        candidate = webUiFolder.getChildFile ("index.html");

    if (! isServableFile (webUiFolder, *candidate))
        return std::nullopt;

    // The page's own files; none comes near the limit.
    juce::MemoryBlock bytes;
    if (platform::readFileBytes (*candidate, bytes, std::size_t { 64 } << 20).failed())
        return std::nullopt;

    platform::WebResource resource;
    resource.mimeType = contentTypeForFile (*candidate);

    if (candidate->getFileExtension().equalsIgnoreCase (".html"))
    {
        const auto text = rewriteUiHtml (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
        const auto* utf8 = text.toRawUTF8();
        const auto* start = reinterpret_cast<const std::byte*> (utf8);
        resource.data.assign (start, start + text.getNumBytesAsUTF8());
    }
    else
    {
        const auto* start = static_cast<const std::byte*> (bytes.getData());
        resource.data.assign (start, start + bytes.getSize());
    }
    return resource;
}

juce::File developerWebUiFolder()
{
#ifdef LUMIVAREX_DEVELOPER_WEB_UI_FOLDER
    return juce::File (LUMIVAREX_DEVELOPER_WEB_UI_FOLDER);
#else
    return {};
#endif
}

juce::File findWebUiFolder (const juce::File& moduleFile, const juce::File& developerFolder)
{
    // In a bundle the module lies in its per-architecture folder beside "Resources".
    if (moduleFile != juce::File())
    {
        const auto bundled = moduleFile.getParentDirectory().getParentDirectory().getChildFile ("Resources").getChildFile ("webview-ui");
        if (bundled.isDirectory())
            return bundled;
    }
    return developerFolder;
}

juce::File findWebUiFolder()
{
    return findWebUiFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile), developerWebUiFolder());
}
} // namespace lumivarex
