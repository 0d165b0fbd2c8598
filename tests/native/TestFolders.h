#pragma once

// The per-user folders of the native tests: no test ever touches the real ones.

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace vorla::test
{
/** Every per-user folder (home, XDG config and data) in a fresh temporary folder for the life
    of a test; the environment is restored afterwards. */
class ScopedUserFolders
{
public:
    explicit ScopedUserFolders (const char* prefix = "vorla-folders-")
        : temp (prefix)
    {
        environment.set ("HOME", root.getFullPathName());
        environment.set ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName());
        environment.set ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName());
    }

    juce::File settingsFile() const   { return root.getChildFile ("config/Vorla/Vorla.settings"); }
    juce::File dragFolder() const     { return root.getChildFile ("data/Vorla/drag"); }

private:
    TempFolder temp;
    ScopedEnvironment environment;

public:
    const juce::File root { temp.folder };

    JUCE_DECLARE_NON_COPYABLE (ScopedUserFolders)
};
} // namespace vorla::test
