#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

//==============================================================================
/** Refuses to run against real user folders: everything the plug-in writes must land in the
    temporary folder that the launching script made. A failure here skips every test.
*/
class TemporaryUserFolders final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        {
            const juce::File folder (juce::SystemStats::getEnvironmentVariable (name, "/"));
            ASSERT_TRUE (folder.getFullPathName().contains ("/vorla-webview-")) << "user folders are temporary"
                << "\n    " << juce::String (name) + " = " + folder.getFullPathName();
        }
    }
};
