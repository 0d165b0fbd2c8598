#include "editor/ResourceProvider.h"

#include <BinaryData.h>

namespace vorla
{

juce::String embeddedFileId (const juce::String& fileName)
{
    juce::String id;
    id.preallocateBytes (fileName.getNumBytesAsUTF8());

    // Byte by byte, so that a non-ASCII character turns into one "_" per byte, as the
    // build would see it; the build refuses such names, so they never match a file.
    for (auto* p = fileName.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (char) *p;

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            id << c;
        else if (c != '-')
            id << '_';
    }

    return id;
}

juce::String mimeTypeFor (const juce::String& path)
{
    const auto extension = path.fromLastOccurrenceOf (".", false, false).toLowerCase();

    static const std::pair<const char*, const char*> table[] =
    {
        { "html",  "text/html" },
        { "js",    "text/javascript" },
        { "mjs",   "text/javascript" },
        { "css",   "text/css" },
        { "json",  "application/json" },
        { "svg",   "image/svg+xml" },
        { "png",   "image/png" },
        { "woff2", "font/woff2" },
    };

    for (const auto& [ext, type] : table)
        if (extension == ext)
            return type;

    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& requestPath)
{
    auto path = requestPath.upToFirstOccurrenceOf ("?", false, false);

    if (path.isEmpty() || path == "/")
        path = "/index.html";

    const auto id = embeddedFileId (path.fromLastOccurrenceOf ("/", false, false));

    // The lookup compares only a hash of the id: a name whose id merely hashes alike would get
    // another file. Only an id of the list is looked up.
    bool listed = false;

    for (int i = 0; i < BinaryData::namedResourceListSize && ! listed; ++i)
        listed = (id == BinaryData::namedResourceList[i]);

    if (! listed)
        return std::nullopt;

    int size = 0;
    const auto* data = BinaryData::getNamedResource (id.toRawUTF8(), size);

    if (data == nullptr)
        return std::nullopt;

    // A copy: the web view takes the bytes away, while the embedded ones belong to the module.
    juce::WebBrowserComponent::Resource resource;
    resource.data.assign (reinterpret_cast<const std::byte*> (data),
                          reinterpret_cast<const std::byte*> (data) + size);
    resource.mimeType = mimeTypeFor (path);
    return resource;
}

} // namespace vorla
