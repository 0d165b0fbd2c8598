#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VorlaAudioProcessor;

//==============================================================================
/** The plug-in window. */
class VorlaAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit VorlaAudioProcessorEditor (VorlaAudioProcessor&);
    ~VorlaAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VorlaAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlaAudioProcessorEditor)
};
