#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "ChildProcesses.h"

// Every native test runs on a JUCE message thread (this one), as the plug-in's code does.
// Started with "--child NAME ...", the program is one of the tests' child processes instead
// (ChildProcesses.h).
int main (int argc, char** argv)
{
    if (const auto childExit = vorla::test::runChildNamedBy (argc, argv); childExit >= 0)
        return childExit;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
