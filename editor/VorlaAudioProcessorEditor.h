#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/DragChip.h"
#include "editor/NativeFunctions.h"
#include "editor/PageWebView.h"
#include "editor/WindowDragFolder.h"

namespace vorla
{

class VorlaAudioProcessor;

//==============================================================================
/**
    The plug-in window: the page in a web view above a 48-pixel strip that holds the
    drag chip.

    The members are declared in the order in which they must be built and, reversed,
    destroyed: the web view (and with it every native function, which reaches the chip,
    the window's drag folder, the settings and the processor) goes first, so no page call
    can arrive once any of those is gone.
*/
class VorlaAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    /** The window for the processor; its page reaches the service and the browser that
        `outside` names (tests point them elsewhere). */
    explicit VorlaAudioProcessorEditor (VorlaAudioProcessor&, NativeFunctions::Outside outside = {});
    ~VorlaAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::WebBrowserComponent::Options buildWebViewOptions (NativeFunctions::Outside outside);

    VorlaAudioProcessor& processorRef;
    std::unique_ptr<juce::PropertiesFile> settings;
    DragChip dragChip;
    WindowDragFolder dragFolder;
    std::unique_ptr<PageWebView> webView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlaAudioProcessorEditor)
};

} // namespace vorla
