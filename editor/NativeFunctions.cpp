/*
 * Builds each page function as a lambda holding what it acts on, and registers all of them on the
 * web view's options in one chain. Each lambda reads its arguments through textArgument, does its
 * work at once and calls its completion a single time before returning. The settings, chip, drag
 * folder and processor are captured by reference and must outlive the web view; the service root
 * and the browser launcher are copied into their lambdas.
 */
#include "editor/NativeFunctions.h"

#include "editor/DragMidiFile.h"
#include "editor/Settings.h"
#include "editor/WindowDragFolder.h"
#include "plugin/VorlaAudioProcessor.h"

namespace vorla
{

namespace NativeFunctions
{
namespace
{
    // The argument at index as text; a missing argument counts as empty text.
    juce::String textArgument (const juce::Array<juce::var>& args, int index)
    {
        // The index is checked against the size first, so a short array gives empty text instead
        // of reading past its end: setUiState called with no arguments hands the processor empty
        // text.
        return index < args.size() ? args.getReference (index).toString() : juce::String();
    }
} // namespace

//==============================================================================
Function getPluginInfo (const juce::String& apiBase)
{
    // apiBase is captured by value, so the function keeps working after the caller's string is
    // gone.
    return [apiBase] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        juce::DynamicObject::Ptr info = new juce::DynamicObject();
        info->setProperty ("version", VORLA_VERSION);
        info->setProperty ("apiBase", apiBase);
        info->setProperty ("providerRoot", juce::WebBrowserComponent::getResourceProviderRoot());
        complete (juce::var (info.get()));
    };
}

Function getAuthToken (juce::PropertiesFile& settings)
{
    return [&settings] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        complete (loadToken (settings));
    };
}

Function setAuthToken (juce::PropertiesFile& settings)
{
    return [&settings] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        storeToken (settings, textArgument (args, 0));
        complete (true);
    };
}

Function saveDragMidi (DragChip& chip, WindowDragFolder& folder)
{
    return [&chip, &folder] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        // prepare() is called on every save, and its answer is the folder that saveDragMidiFile
        // writes into and checks names against.
        complete (saveDragMidiFile (args, chip, folder.prepare()));
    };
}

Function openExternal (BrowserLauncher launcher)
{
    return [launcher = std::move (launcher)] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        if (! args.isEmpty())
        {
            const juce::URL url (textArgument (args, 0));
            const auto scheme = url.getScheme();

            // Only web addresses: never files, mail or any other handler the system knows.
            if ((scheme == "https" || scheme == "http") && launcher != nullptr)
                launcher (url);
        }

        // Completes with true even when the address was refused or missing, so the page cannot
        // tell an opened link from one that was ignored.
        complete (true);
    };
}

Function getUiState (VorlaAudioProcessor& processor)
{
    return [&processor] (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        complete (processor.getUiState());
    };
}

Function setUiState (VorlaAudioProcessor& processor)
{
    return [&processor] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        processor.setUiState (textArgument (args, 0));
        complete (true);
    };
}

} // namespace NativeFunctions

//==============================================================================
PageFunctions::PageFunctions (juce::PropertiesFile& s, DragChip& c, WindowDragFolder& d, VorlaAudioProcessor& p,
                              NativeFunctions::Outside o)
    : settings (s), chip (c), dragFolder (d), processor (p), outside (std::move (o))
{
}

// Each withNativeFunction answers a new Options, so the chain builds on copies and leaves the
// given options unchanged.
juce::WebBrowserComponent::Options PageFunctions::buildOptions (const juce::WebBrowserComponent::Options& options)
{
    using namespace NativeFunctions;

    // Each function holds only the thing that it works on.
    return options.withNativeFunction ("getPluginInfo", getPluginInfo (outside.apiBase))
                  .withNativeFunction ("getAuthToken",  getAuthToken (settings))
                  .withNativeFunction ("setAuthToken",  setAuthToken (settings))
                  .withNativeFunction ("saveDragMidi",  NativeFunctions::saveDragMidi (chip, dragFolder))
                  .withNativeFunction ("openExternal",  openExternal (outside.openInBrowser))
                  .withNativeFunction ("getUiState",    getUiState (processor))
                  .withNativeFunction ("setUiState",    setUiState (processor));
}

} // namespace vorla
