#include "VorlaAudioProcessor.h"

// The entry JUCE's VST3 wrapper calls for every instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorlaAudioProcessor();
}
