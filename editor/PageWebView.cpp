/*
 * Lets the view load only URLs under the resource-provider root, or about:blank; any other
 * navigation is reported to onRefusedNavigation and cancelled.
 */
#include "editor/PageWebView.h"

namespace vorla
{

bool PageWebView::mayShow (const juce::String& url)
{
    return url.startsWith (getResourceProviderRoot()) || url == "about:blank";
}

bool PageWebView::pageAboutToLoad (const juce::String& newURL)
{
    if (mayShow (newURL))
        return true;

    if (onRefusedNavigation != nullptr)
        onRefusedNavigation (newURL);

    return false;
}

} // namespace vorla
