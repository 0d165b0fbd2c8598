#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every native test runs on a JUCE message thread (this one), as the plug-in's code does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
