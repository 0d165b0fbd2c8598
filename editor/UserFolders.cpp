/*
 * Builds each per-user folder from the platform's local application-data base, afresh on every
 * call.
 */
#include "editor/UserFolders.h"
#include "editor/native/Platform.h"

namespace vorla
{

juce::File appDataDir()       { return platform::localAppDataBase().getChildFile ("Vorla"); }
juce::File webViewDataDir()   { return appDataDir().getChildFile ("WebView2"); }
juce::File dragDir()          { return appDataDir().getChildFile ("drag"); }

} // namespace vorla
