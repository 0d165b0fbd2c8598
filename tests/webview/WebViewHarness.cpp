/*
 * Starts the web-view test programs and shows the plug-in editor as a host would, then drives the
 * page through evaluateJavascript. runWebViewChildIfAsked decides first whether this process is
 * the web view's browser child. Report prints one line per check and counts failures. Window owns
 * the editor and a HostFrame, which scales the editor and sizes itself to it. That frame sits in a
 * DocumentWindow or, through addToDesktop, in a HostParentWindow's raw X window. Script results
 * come back by pumping the message loop until the callback fills a shared holder or the timeout
 * passes.
 */
#include "WebViewHarness.h"

#include "editor/DragChip.h"
#include "plugin/VorlaAudioProcessor.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

// The browser process's own entry point, run in place of the test when the web view relaunches
// this program.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace vorla::webview
{
//==============================================================================
std::optional<int> runWebViewChildIfAsked (int argc, char* argv[])
{
    // The web view relaunches this program with this flag as the first argument.
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
    {
        // Asked to stall (BridgeTest's stalled helpers): say so, then send no window id until
        // released, if ever.
        if (const auto* marker = std::getenv ("VORLA_TEST_STALLING_HELPER"); marker != nullptr && *marker != 0)
        {
            const juce::File markerFile { juce::String (juce::CharPointer_UTF8 (marker)) };
            // The release file is the marker's sibling, so a marker "stall" is released by
            // "stall.release".
            const auto release = markerFile.getSiblingFile (markerFile.getFileName() + ".release");
            // The process id is written so the test can find the stalled process.
            markerFile.replaceWithText (juce::String ((int) ::getpid()));

            // Polls every 20 ms with no timeout, so the process waits until the file appears.
            while (! release.exists())
                ::usleep (20000);
        }

        return juce_gtkWebkitMain (argc, argv);
    }

    // The factory makes no application; only a non-null createInstance is needed.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return std::nullopt;
}

//==============================================================================
bool Report::check (bool ok, const juce::String& name, const juce::String& detail)
{
    std::cout << (ok ? "ok - " : "not ok - ") << name;

    if (! ok && detail.isNotEmpty())
        std::cout << "  [" << detail << "]";

    std::cout << std::endl;

    // Only failed checks are counted, and a failure's detail is printed only when it is non-empty.
    if (! ok)
        ++failures;

    return ok;
}

void Report::note (const juce::String& text)
{
    std::cout << "# " << text << std::endl;
}

//==============================================================================
HostFrame::HostFrame (juce::AudioProcessorEditor& e, float contentScale)
    : editor (e)
{
    // The editor is made a child first so that its later size changes reach childBoundsChanged and
    // refit the frame.
    addAndMakeVisible (editor);
    setContentScale (contentScale);
}

void HostFrame::setContentScale (float scale)
{
    editor.setScaleFactor (scale);
    fitToEditor();
}

void HostFrame::childBoundsChanged (juce::Component*)
{
    fitToEditor();
}

// The editor is pinned at the origin, so the covered area starts at 0,0 and setSize alone encloses
// it.
void HostFrame::fitToEditor()
{
    editor.setTopLeftPosition (0, 0);
    // This maps the editor's bounds through its scale transform, so an 800x600 editor at scale 1.5
    // makes the frame 1200x900.
    const auto covered = getLocalArea (&editor, editor.getLocalBounds());
    setSize (covered.getWidth(), covered.getHeight());
}

//==============================================================================
Window::Window (VorlaAudioProcessor& processor, float contentScale)
    : Window (std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded()), contentScale)
{
}

//==============================================================================
HostParentWindow::HostParentWindow (int width, int height)
{
    // This is a display connection of its own, separate from JUCE's. Without a display every
    // method does nothing and getId answers 0.
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto screen = DefaultScreen (display);
    window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, (unsigned) width, (unsigned) height,
                                  0, BlackPixel (display, screen), BlackPixel (display, screen));
    XStoreName (display, window, "Vorla in a host's window");
    show();
}

HostParentWindow::~HostParentWindow()
{
    if (display == nullptr)
        return;

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

void HostParentWindow::hide()
{
    if (display == nullptr)
        return;

    XUnmapWindow (display, window);
    // XSync makes the unmap reach the server before returning, so the next check already sees it.
    XSync (display, False);
}

void HostParentWindow::show()
{
    if (display == nullptr)
        return;

    XMapWindow (display, window);
    XSync (display, False);
}

//==============================================================================
Window::Window (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, float contentScale)
    : editor (std::move (editorToShow))
{
    frame = std::make_unique<HostFrame> (*editor, contentScale);

    window = std::make_unique<juce::DocumentWindow> ("Vorla", juce::Colours::black, juce::DocumentWindow::closeButton);
    window->setUsingNativeTitleBar (true);
    // The Window keeps ownership through frame, and true makes the DocumentWindow resize to fit
    // it.
    window->setContentNonOwned (frame.get(), true);
    window->setVisible (true);
    findChildren();
}

Window::Window (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, HostParentWindow& host)
    : editor (std::move (editorToShow))
{
    frame = std::make_unique<HostFrame> (*editor, 1.0f);
    // The frame becomes a child of the host's X window, whose id is passed as the native parent
    // handle.
    frame->addToDesktop (0, reinterpret_cast<void*> (host.getId()));
    frame->setVisible (true);
    findChildren();
}

// Only the editor's direct children are scanned; if there are several, the last one wins, and a
// pointer stays null if none is found.
void Window::findChildren()
{
    for (auto* child : editor->getChildren())
    {
        if (auto* w = dynamic_cast<juce::WebBrowserComponent*> (child))   webView = w;
        if (auto* c = dynamic_cast<DragChip*> (child))                    chip = c;
    }
}

Window::~Window()
{
    // The content is cleared before the frame is deleted, and the frame goes before the editor
    // because it holds a reference to it.
    if (window != nullptr)
        window->clearContentComponent();

    frame = nullptr;
    editor = nullptr;
}

std::optional<juce::var> Window::evaluate (const juce::String& script, juce::String* error, int timeoutMs)
{
    if (webView == nullptr)
        return std::nullopt;

    // The holder is shared so a late answer after a timeout writes into live memory.
    auto answer = std::make_shared<std::optional<juce::WebBrowserComponent::EvaluationResult>>();
    // The answer comes back as pure ASCII JSON: text outside ASCII is escaped here, so that
    // these probes work whatever the bridge does with other text (checked on its own).
    webView->evaluateJavascript ("JSON.stringify((() => { " + script + " })())"
                                 "?.replace(/[\\u007f-\\uffff]/g, (c) => '\\\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))",
                                 [answer] (juce::WebBrowserComponent::EvaluationResult r) { *answer = std::move (r); });

    if (! pumpUntil ([answer] { return answer->has_value(); }, timeoutMs))
    {
        if (error != nullptr) *error = "no answer";
        return std::nullopt;
    }

    if (auto* e = (*answer)->getError())
    {
        if (error != nullptr) *error = e->message;
        return std::nullopt;
    }

    const auto* result = (*answer)->getResult();
    // A script whose value stringifies to undefined gives a void var, not nullopt.
    return result != nullptr && result->isString() ? juce::JSON::fromString (result->toString()) : juce::var();
}

juce::var Window::waitFor (const juce::String& script, const std::function<bool (const juce::var&)>& accept, int timeoutMs)
{
    juce::var last;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        // A failed evaluation keeps the previous value and records lastError. Even with a zero
        // timeout the script runs once.
        if (auto value = evaluate (script, &lastError))
        {
            last = *value;
            lastError.clear();

            if (accept (last))
                return last;
        }

        if (juce::Time::getMillisecondCounter() > end)
            return last;

        pumpFor (100);
    }
}

juce::String Window::screen()
{
    // The screens are checked in this order, and the first one not hidden wins.
    const auto value = evaluate ("for (const n of ['login', 'library', 'song'])"
                                 "  { const e = document.getElementById('screen-' + n); if (e && ! e.hidden) return n; }"
                                 "return '';");
    return value.has_value() ? value->toString() : juce::String();
}

juce::String Window::waitForScreen (const juce::String& wanted, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::String last;

    // The last screen seen is returned, so on a timeout it differs from the wanted one and the
    // caller compares.
    while ((last = screen()) != wanted && juce::Time::getMillisecondCounter() < end)
        pumpFor (100);

    return last;
}
} // namespace vorla::webview
