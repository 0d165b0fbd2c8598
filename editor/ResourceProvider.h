#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace vorla
{

//==============================================================================
/*
    Serves the page to the web view from the files embedded in the module.

    Every request to the web view's resource-provider root arrives here as a path
    ("/", "/app.js", "/juce/index.js", ...). Only the last path segment names the
    file: folders play no part, and the embedded file is found by an id made from
    the file name alone (see embeddedFileId). Nothing is cached and nothing is
    decoded; an unknown name gets no resource, which the web view reports as a
    failed load.
*/

/** Answers one request path with a copy of an embedded file and its MIME type, or nothing. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

/** The MIME type for a path, from its extension; "application/octet-stream" when unknown. */
juce::String mimeTypeFor (const juce::String& path);

/** The embedded-file id of a file name: letters, digits and "_" kept, "." -> "_", "-" dropped.
    Any other byte of the name's UTF-8 becomes "_", so such a name never finds a file.
*/
juce::String embeddedFileId (const juce::String& fileName);

} // namespace vorla
