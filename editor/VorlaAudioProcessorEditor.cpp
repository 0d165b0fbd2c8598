#include "VorlaAudioProcessorEditor.h"
#include "../plugin/VorlaAudioProcessor.h"

VorlaAudioProcessorEditor::VorlaAudioProcessorEditor (VorlaAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setResizable (true, true);
    setResizeLimits (720, 480, 3000, 2000);
    setSize (980, 640);
}

VorlaAudioProcessorEditor::~VorlaAudioProcessorEditor() = default;

void VorlaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff12100b));
}

void VorlaAudioProcessorEditor::resized() {}
