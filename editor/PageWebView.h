#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace vorla
{

//==============================================================================
/**
    The editor's web view. It shows the page that the resource provider serves and nothing
    else: a navigation away from the resource-provider root (a file dropped on the view, a
    script or a link sending the page elsewhere) is refused, and the page stays as it was.
    The page opens outside links through "openExternal" instead.
*/
class PageWebView final : public juce::WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    /** True for a URL under the resource-provider root, and for the blank page that the
        web view shows while its window is hidden. */
    static bool mayShow (const juce::String& url);

    bool pageAboutToLoad (const juce::String& newURL) override;

    /** Told of every refused navigation, with its URL; for tests. */
    std::function<void (const juce::String& url)> onRefusedNavigation;
};

} // namespace vorla
