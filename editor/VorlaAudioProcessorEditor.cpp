#include "editor/VorlaAudioProcessorEditor.h"

#include "editor/DragFileCleanup.h"
#include "editor/NativeFunctions.h"
#include "editor/Palette.h"
#include "editor/ResourceProvider.h"
#include "editor/Settings.h"
#include "editor/UserFolders.h"
#include "plugin/VorlaAudioProcessor.h"

namespace vorla
{

namespace
{
constexpr int chipStripHeight = 48;
} // namespace

//==============================================================================
VorlaAudioProcessorEditor::VorlaAudioProcessorEditor (VorlaAudioProcessor& p, NativeFunctions::Outside outside)
    : AudioProcessorEditor (p),
      processorRef (p),
      settings (createSettings()),
      dragFolder (dragDir())
{
    // Finished before the web view exists: old drag files go before the page can write new ones.
    cleanupOldDragFiles (dragDir());

    webView = std::make_unique<PageWebView> (buildWebViewOptions (std::move (outside)));

    addAndMakeVisible (*webView);
    addAndMakeVisible (dragChip);

    setResizable (true, true);
    setResizeLimits (720, 480, 3000, 2000);
    setSize (980, 640);

    // The page itself loads later, once the browser is up; nothing here waits for it.
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

VorlaAudioProcessorEditor::~VorlaAudioProcessorEditor() = default;

//==============================================================================
juce::WebBrowserComponent::Options VorlaAudioProcessorEditor::buildWebViewOptions (NativeFunctions::Outside outside)
{
    using Options = juce::WebBrowserComponent::Options;

    auto options = Options{};

   #if JUCE_WINDOWS
    options = options.withBackend (Options::Backend::webview2);
   #endif

    // On Linux our patched JUCE gives the same folder to WebKit for its storage and cache, so
    // that every window and instance shares one profile instead of leaving folders of its own.
    options = options.withWinWebView2Options (Options::WinWebView2{}.withUserDataFolder (webViewDataDir()));

    // The functions hold the settings, the chip, the window's drag folder and the processor; the
    // web view that holds the functions is destroyed before any of those.
    PageFunctions functions (*settings, dragChip, dragFolder, processorRef, std::move (outside));

    return options.withNativeIntegrationEnabled()
                  .withResourceProvider ([] (const juce::String& path) { return serveResource (path); })
                  .withOptionsFrom (functions);
}

//==============================================================================
void VorlaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::ink));
}

void VorlaAudioProcessorEditor::resized()
{
    auto bounds = getLocalBounds();

    // removeFromBottom gives the chip the whole height when the window is lower than the strip.
    dragChip.setBounds (bounds.removeFromBottom (chipStripHeight));

    // The web view is a window of its own, and X refuses a window of zero width or height with
    // an error that a GTK host answers by exiting. Hosts do set such sizes for a moment (while
    // the window is being attached, before the editor's own size applies), so the web view
    // keeps at least 1 x 1 even when the strip takes the whole height.
    if (webView != nullptr)
        webView->setBounds (bounds.withSize (juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight())));
}

} // namespace vorla
