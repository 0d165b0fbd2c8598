#include "editor/UserFolders.h"

#if JUCE_WINDOWS
 #include <windows.h>
 #include <shlobj.h>
#endif

namespace vorla
{

static juce::File localAppDataBase()
{
   #if JUCE_WINDOWS
    // The shell writes at most MAX_PATH characters; the buffer leaves room to spare.
    WCHAR buffer[520] = {};

    if (SHGetSpecialFolderPathW (nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE))
        return juce::File (juce::String (buffer));

    // Without the shell's answer the folders end up on the current drive; see getChildFile.
    return {};
   #else
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    const auto xdgDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    if (juce::File::isAbsolutePath (xdgDataHome))
        return juce::File (xdgDataHome);

    return juce::File ("~/.local/share");
   #endif
}

juce::File appDataDir()       { return localAppDataBase().getChildFile ("Vorla"); }
juce::File webViewDataDir()   { return appDataDir().getChildFile ("WebView2"); }
juce::File dragDir()          { return appDataDir().getChildFile ("drag"); }

} // namespace vorla
