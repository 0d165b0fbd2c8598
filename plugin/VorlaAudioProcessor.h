#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorla
{

//==============================================================================
/**
    The audio side of Vorla.

    Audio passes through untouched; there are no parameters, no MIDI and a single
    program. The one piece of per-project data is the page's UI-state string, which
    travels with the host project inside the state chunk: its UTF-8 bytes followed
    by one zero byte.
*/
class VorlaAudioProcessor final : public juce::AudioProcessor
{
public:
    VorlaAudioProcessor();
    ~VorlaAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Returns the page's UI-state string exactly as it was last stored. */
    juce::String getUiState() const;

    /** Replaces the UI-state string; the host picks it up the next time it saves. */
    void setUiState (const juce::String& newState);

private:
    //==============================================================================
    // Hosts are meant to call the state functions on the message thread, but some save
    // from a worker thread. The lock keeps such a host from racing the page's writes;
    // the audio thread never takes it.
    mutable juce::SpinLock uiStateLock;
    juce::String uiState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlaAudioProcessor)
};

} // namespace vorla
