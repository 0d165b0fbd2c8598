#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The host runs its tests on a JUCE message thread, as a DAW's UI thread would be.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
