#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/native/Platform.h"

namespace vorla
{

class VorlaAudioProcessor;
class DragChip;
class WindowDragFolder;

//==============================================================================
/*
    The functions that the page calls by name through the web view's bridge: the whole
    interface from the page to the native side. The native side never calls the page
    of its own accord; it only answers these calls.

    Every function follows one convention, on which the page relies:
    - it is called on the message thread and completes exactly once, before it returns,
      on every path, so the page's promise always resolves;
    - it reads only the arguments that it needs, counting from the first, and ignores
      the rest; a text argument is taken with var::toString (null -> empty text), and a
      missing one counts as empty text;
    - only "saveDragMidi" can answer null; the setters answer true whatever happens.

    Each factory returns a plain function object holding what it works on (a reference
    to the settings, the chip and the window's drag folder, or the processor; a copy of
    the service root or of the browser launch), so tests can call it with an argument
    array and a completion. The owner (the editor) keeps the referenced things alive for as long as
    the web view that holds the functions.
*/
namespace NativeFunctions
{
    using Function = juce::WebBrowserComponent::NativeFunction;

    /** Opens an address in a browser. */
    using BrowserLauncher = std::function<void (const juce::URL&)>;

    /** What the functions reach outside the plug-in: the service that the page talks to,
        and the system's browser. Tests point both elsewhere. */
    struct Outside
    {
        /** The service root reported as "apiBase". */
        juce::String apiBase { VORLA_API_BASE };

        /** How "openExternal" opens an address it accepts. */
        BrowserLauncher openInBrowser { platform::openInDefaultBrowser };
    };

    /** { "version", "apiBase", "providerRoot" }, a new record for every call. */
    Function getPluginInfo (const juce::String& apiBase);

    /** The stored service token, or empty text. */
    Function getAuthToken (juce::PropertiesFile& settings);

    /** Stores the token (empty removes it) and writes the settings file at once; answers true. */
    Function setAuthToken (juce::PropertiesFile& settings);

    /** Writes the page's MIDI file into the window's own drag folder and offers it on
        the chip; answers the file's full path, or null when it could not be written
        (the chip then offers nothing). */
    Function saveDragMidi (DragChip& chip, WindowDragFolder& folder);

    /** Opens an "https://" or "http://" address through the launcher, anything else
        not at all; answers true. */
    Function openExternal (BrowserLauncher launcher);

    /** The processor's UI-state string. */
    Function getUiState (VorlaAudioProcessor& processor);

    /** Replaces the processor's UI-state string verbatim; answers true. */
    Function setUiState (VorlaAudioProcessor& processor);
}

//==============================================================================
/**
    The one place where the page's functions are registered with the web view, each
    under the name that the page calls: the editor adds them to its options with
    Options::withOptionsFrom.

    The functions hold references to the settings, the chip, the window's drag folder
    and the processor, which must outlive the web view that the options are given to.

    (JUCE 8.0.6 declares OptionsBuilder outside its namespace.)
*/
class PageFunctions final : public ::OptionsBuilder<juce::WebBrowserComponent::Options>
{
public:
    PageFunctions (juce::PropertiesFile& settings, DragChip& chip, WindowDragFolder& dragFolder,
                   VorlaAudioProcessor& processor, NativeFunctions::Outside outside = {});

    /** The given options with all seven functions added. */
    juce::WebBrowserComponent::Options buildOptions (const juce::WebBrowserComponent::Options&) override;

private:
    juce::PropertiesFile& settings;
    DragChip& chip;
    WindowDragFolder& dragFolder;
    VorlaAudioProcessor& processor;
    NativeFunctions::Outside outside;
};

} // namespace vorla
