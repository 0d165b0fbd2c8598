#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>

namespace vorla::test
{
// Settings tests: the child process that stores a token and reads it back (SettingsTests.cpp).
int storeTokenAndReadItBack (const juce::File& tokenIn, const juce::File& tokenOut);
}

// Every native test runs on a JUCE message thread (this one), as the plug-in's code does.
int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--store-token") == 0)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return vorla::test::storeTokenAndReadItBack (juce::File (argv[2]), juce::File (argv[3]));
    }

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
