#include "editor/native/Platform.h"

#if JUCE_WINDOWS

#include <windows.h>
#include <shlobj.h>

namespace vorla::platform
{

juce::File localAppDataBase()
{
    // The shell writes at most MAX_PATH characters; the buffer leaves room to spare.
    WCHAR buffer[520] = {};

    if (SHGetSpecialFolderPathW (nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE))
        return juce::File (juce::String (buffer));

    // Without the shell's answer the folders end up on the current drive; see getChildFile.
    return {};
}

juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
    return options.getDefaultFile();
}

juce::int64 lastWriteMillis (const juce::File& file)
{
    return file.getLastModificationTime().toMilliseconds();
}

juce::String externalDragEntryFor (const juce::File& file)
{
    return file.getFullPathName();
}

void openInDefaultBrowser (const juce::URL& url)
{
    url.launchInDefaultBrowser();
}

} // namespace vorla::platform

#endif
