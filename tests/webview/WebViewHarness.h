#pragma once

// What the programs of the web-view layer share: running the message loop, reporting checks,
// and the real editor shown in a window as a host shows it, with the page reached through
// evaluateJavascript.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "tests/support/MessagePump.h"

#include <functional>
#include <optional>

namespace vorla { class DragChip; class VorlaAudioProcessor; }
struct _XDisplay;

namespace vorla::webview
{
//==============================================================================
/** The start of main() in a program of this layer. In the web view's browser process (this very
    program, started again by the web view) it runs that process and answers its exit code.
    Otherwise it makes JUCE count the program as a standalone app, which makes the web view start
    its browser by running this program (rather than a module that a helper would load), and
    answers nothing.

    With VORLA_TEST_STALLING_HELPER naming a file, a browser process started meanwhile writes its
    process id into that file and then stalls before it sends its window id (as a helper waiting
    out a D-Bus timeout would), until a file of the same name with ".release" added appears: for
    ever, if none does. Opening a window is tested with it. */
std::optional<int> runWebViewChildIfAsked (int argc, char* argv[]);

//==============================================================================
// The message loop (tests/support/MessagePump.h). Everything runs from main() at the top level of
// the loop, never from inside a callback, so pumping here is never re-entrant.
using test::pumpFor;
using test::pumpUntil;

//==============================================================================
/** Prints one "ok" / "not ok" line per check and counts the failures. */
struct Report
{
    bool check (bool ok, const juce::String& name, const juce::String& detail = {});
    void note (const juce::String& text);

    int failures = 0;
};

//==============================================================================
/** What a host's plug-in window holds: the editor at the host's content scale, and around it
    the area that the scaled editor covers (as JUCE's VST3 wrapper lays it out). */
class HostFrame final : public juce::Component
{
public:
    HostFrame (juce::AudioProcessorEditor&, float contentScale);

    /** The host gives the editor a new content scale, as VST3's setContentScaleFactor does. */
    void setContentScale (float);

    void childBoundsChanged (juce::Component*) override;

private:
    void fitToEditor();

    juce::AudioProcessorEditor& editor;
};

//==============================================================================
/** A plain X window of a host's own, such as a GTK host (Ardour) attaches a plug-in's view to,
    made through a connection to the display of its own. The host hides and shows it without
    telling the plug-in: Ardour closes a plug-in window so, and keeps the view. */
class HostParentWindow
{
public:
    HostParentWindow (int width, int height);
    ~HostParentWindow();

    unsigned long getId() const noexcept   { return window; }

    /** Unmaps the window (the editor's window stays in it, mapped, but can no longer be seen). */
    void hide();

    /** Maps the window again. */
    void show();

private:
    _XDisplay* display = nullptr;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (HostParentWindow)
};

//==============================================================================
/** One editor in one window, as a host shows it. */
class Window
{
public:
    /** The processor's editor, made as a host makes it. */
    explicit Window (VorlaAudioProcessor&, float contentScale = 1.0f);

    /** An editor made by the test (for example one whose page reaches a local service). */
    explicit Window (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, float contentScale = 1.0f);

    /** An editor made by the test, in a host's own X window (as a VST3 view attached to it). */
    Window (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, HostParentWindow& host);
    ~Window();

    // Runs a script in the page; the script's value must be JSON-serialisable. Answers nothing
    // when the script threw, the page did not answer in time or there is no page.
    std::optional<juce::var> evaluate (const juce::String& script, juce::String* error = nullptr, int timeoutMs = 5000);

    // Evaluates the script every 100 ms until it yields something accepted; answers the last value.
    juce::var waitFor (const juce::String& script, const std::function<bool (const juce::var&)>& accept, int timeoutMs);

    // The visible screen: "login", "library", "song", or "" while none is shown.
    juce::String screen();
    juce::String waitForScreen (const juce::String& wanted, int timeoutMs);

    void setContentScale (float scale)  { frame->setContentScale (scale); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::String lastError;   // of the last evaluation in waitFor, for reports
    juce::WebBrowserComponent* webView = nullptr;
    DragChip* chip = nullptr;

private:
    void findChildren();

    std::unique_ptr<HostFrame> frame;
    std::unique_ptr<juce::DocumentWindow> window;   // none in a host's own window
};
} // namespace vorla::webview
