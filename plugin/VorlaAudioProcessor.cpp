#include "plugin/VorlaAudioProcessor.h"
#include "editor/VorlaAudioProcessorEditor.h"

#include "plugin/Utf8Text.h"

#include <cstring>

namespace vorla
{

//==============================================================================
VorlaAudioProcessor::VorlaAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput  ("Input",  juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VorlaAudioProcessor::~VorlaAudioProcessor() = default;

//==============================================================================
const juce::String VorlaAudioProcessor::getName() const   { return JucePlugin_Name; }

void VorlaAudioProcessor::prepareToPlay (double, int) {}
void VorlaAudioProcessor::releaseResources() {}

void VorlaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Input and output always have the same layout, so the samples are already where they
    // belong. Only channels that exist on the output side alone would hold garbage.
    const auto numInputChannels  = getTotalNumInputChannels();
    const auto numOutputChannels = getTotalNumOutputChannels();

    for (auto channel = numInputChannels; channel < numOutputChannels; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double VorlaAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool VorlaAudioProcessor::acceptsMidi() const              { return false; }
bool VorlaAudioProcessor::producesMidi() const             { return false; }

//==============================================================================
juce::AudioProcessorEditor* VorlaAudioProcessor::createEditor()
{
    return new VorlaAudioProcessorEditor (*this);
}

bool VorlaAudioProcessor::hasEditor() const   { return true; }

//==============================================================================
int VorlaAudioProcessor::getNumPrograms()        { return 1; }
int VorlaAudioProcessor::getCurrentProgram()     { return 0; }
void VorlaAudioProcessor::setCurrentProgram (int) {}

const juce::String VorlaAudioProcessor::getProgramName (int)
{
    // JUCE's VST3 wrapper publishes a program list even for a single program, and hosts
    // and validators treat an unnamed entry there as broken.
    return "Default";
}

void VorlaAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VorlaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = getUiState();

    juce::MemoryOutputStream stream (destData, true);
    stream.writeString (state);
}

void VorlaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The bytes up to the first zero byte (all of them when there is none), as text.
    const auto size = data != nullptr ? (size_t) juce::jmax (0, sizeInBytes) : 0;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto* zero = size > 0 ? static_cast<const juce::uint8*> (std::memchr (bytes, 0, size)) : nullptr;
    setUiState (decodeUtf8 (bytes, zero != nullptr ? (size_t) (zero - bytes) : size));
}

juce::String VorlaAudioProcessor::getUiState() const
{
    const juce::SpinLock::ScopedLockType lock (uiStateLock);
    return uiState;
}

void VorlaAudioProcessor::setUiState (const juce::String& newState)
{
    // The old string is released outside the lock.
    auto replacement = newState;
    {
        const juce::SpinLock::ScopedLockType lock (uiStateLock);
        std::swap (uiState, replacement);
    }
}

//==============================================================================
bool VorlaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

} // namespace vorla
