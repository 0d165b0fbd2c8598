#include "HostSupport.h"
#include "ScreenCapture.h"

#include <gtest/gtest.h>

// The host tests run on a JUCE message thread (this one), as a host's UI thread is. The same
// program also runs single scenarios in processes of their own: see HostSupport.h.
int main (int argc, char** argv)
{
    // The tests' Xvfb is a display where no window manager ever ran.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        vorla::host::createWindowManagerAtoms();

    juce::ScopedJuceInitialiser_GUI juce;

    if (int exitCode = 0; vorla::host::runWorkerFromCommandLine (argc, argv, exitCode))
        return exitCode;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
