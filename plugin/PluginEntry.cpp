#include "plugin/VorlaAudioProcessor.h"

// The entry JUCE's VST3 wrapper calls for every instance the host creates. It stays in the global
// namespace, where the wrapper declares it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorla::VorlaAudioProcessor();
}
