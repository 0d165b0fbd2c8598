// The page's scale in the real web view: whatever scale GTK would choose from the desktop (an
// XSETTINGS daemon announcing 200 %, or GDK_SCALE), one CSS pixel of the page is one logical pixel
// of the editor, and the page is drawn at the editor's scale in device pixels. The program opens
// the real editor in a window as a host does, at the host's content scale, reads the page's
// viewport back through evaluateJavascript after opening, resizing and rescaling, and after the
// helper resized its own window with the news of it read off the X connection before the run loop
// looked, and prints one "ok" / "not ok" line per check. Start it through run-scale.mjs, one
// desktop case per process.
//
//   vorla_webview_scale_tests --case NAME [--xsettings] [--content-scale S] [--screenshots DIR]

#include <juce_gui_extra/juce_gui_extra.h>

#include "plugin/VorlaAudioProcessor.h"
#include "DesktopSettings.h"
#include "EmbeddedWindow.h"
#include "WebViewHarness.h"

#include <cmath>
#include <cstring>

using namespace vorla;

namespace
{
using namespace vorla::webview;

struct Options
{
    juce::String caseName;
    bool xsettings = false;       // a settings daemon announces 200 % before anything starts
    float contentScale = 1.0f;    // the host's content scale when the window opens
    juce::File screenshots;       // where to leave a picture of each state; none when empty
};

// What a desktop at 200 % announces (as GNOME and KDE do): GTK's window scale and the font DPI.
const char* const hiDpiDesktop = "Gdk/WindowScalingFactor 2\nXft/DPI 196608\n";

// The page's viewport and how big a 16-pixel line of text is drawn in it.
const char* const viewportScript =
    "const probe = document.createElement('span');"
    "probe.textContent = 'Hg';"
    "probe.style.cssText = 'position: absolute; left: 0; top: 0; visibility: hidden; font: 16px/normal sans-serif';"
    "document.body.appendChild(probe);"
    "const text = probe.getBoundingClientRect().height;"
    "probe.remove();"
    "return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio, text };";

void screenshot (const Options& options, const juce::String& state, Report& report)
{
    if (options.screenshots == juce::File())
        return;

    options.screenshots.createDirectory();
    const auto file = options.screenshots.getChildFile (options.caseName + "-" + state + ".png");

    juce::ChildProcess capture;
    const auto taken = capture.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }, 0)
                       && capture.waitForProcessToFinish (30000)
                       && capture.getExitCode() == 0;

    if (taken)
        report.note ("screenshot " + file.getFullPathName());
    else
        report.note ("no screenshot of " + state);
}

// After the editor has been opened, resized or rescaled: the page's CSS viewport is the web
// view's logical area, drawn in device pixels at the editor's scale (GTK draws at whole scales,
// so a fractional scale is drawn at the next whole one), and its text is not enlarged by the
// desktop's font DPI.
void checkViewport (Window& w, float scale, const juce::String& state, Report& report)
{
    const auto width = w.webView->getWidth(), height = w.webView->getHeight();
    const auto ratio = juce::jmax (1, juce::roundToInt (scale));

    const auto matches = [&] (const juce::var& v)
    {
        return v.isObject() && (int) v["width"] == width && (int) v["height"] == height
               && std::abs ((double) v["ratio"] - ratio) < 0.01;
    };

    // The viewport follows a change asynchronously, once GTK has laid the view out again.
    const auto seen = w.waitFor (viewportScript, matches, 20000);
    const auto figures = juce::String ((int) seen["width"]) + " x " + juce::String ((int) seen["height"])
                         + " CSS px at devicePixelRatio " + seen["ratio"].toString();

    report.note (state + ": " + figures + ", text line " + seen["text"].toString() + " px");
    report.check ((int) seen["width"] == width && (int) seen["height"] == height,
                  state + ": the page's viewport is the web view's " + juce::String (width) + " x " + juce::String (height),
                  figures + " " + w.lastError);
    report.check (std::abs ((double) seen["ratio"] - ratio) < 0.01,
                  state + ": the page is drawn at devicePixelRatio " + juce::String (ratio), figures);
    report.check ((double) seen["text"] > 8.0 && (double) seen["text"] < 16.0 * 1.6,
                  state + ": 16-pixel text is drawn 16 pixels high, not enlarged by the desktop",
                  "a line of it is " + seen["text"].toString() + " px high");
}

// The helper resizes its own window, as GTK does when its scale changes, and lays it out at that
// size; then a round trip on the UI thread (a query of the pointer's position) reads what that
// sent the editor (the ConfigureNotify, the helper's new opaque region) into Xlib's queue before
// the run loop sees it arrive on the connection. Nothing else happens: no pointer moves, no key is
// pressed. The editor must still put the window back to the web view's size, and the page
// follow, whether JUCE runs its own loop or a host's run loop calls it back (for its ready
// descriptors only, as VST3's IRunLoop does).
void checkEventReadByARoundTrip (Window& w, float scale, test::LoopRunner runner, const juce::String& state, Report& report)
{
    const test::ScopedLoopRunner runLoopAs (runner);
    auto* peer = w.editor->getPeer();
    const auto embedded = peer != nullptr ? findEmbeddedWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) : 0;
    const auto size = windowSize (embedded);

    if (! report.check (embedded != 0 && size.has_value(), state + ": the web view's window is embedded"))
        return;

    report.check (resizeAsItsOwner (embedded, { size->width + 240, size->height + 160 }, 20000),
                  state + ": the helper lays its window out at the size another client gave it");

    juce::ignoreUnused (juce::Desktop::getMousePosition());

    checkViewport (w, scale, state, report);
}

//==============================================================================
int runChecks (const Options& options)
{
    Report report;

    // Everything the plug-in writes must land in the temporary folder that run-scale.mjs made.
    for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
    {
        const juce::File folder (juce::SystemStats::getEnvironmentVariable (name, "/"));
        if (! folder.getFullPathName().contains ("/vorla-webview-"))
        {
            report.check (false, "user folders are temporary", juce::String (name) + " = " + folder.getFullPathName());
            return 1;
        }
    }

    VorlaAudioProcessor processor;
    Window w (processor, options.contentScale);
    const auto prefix = options.caseName + ", host at " + juce::String (options.contentScale) + ": ";

    if (! report.check (w.webView != nullptr && w.waitForScreen ("login", 60000) == "login",
                        prefix + "the page boots to its sign-in screen", w.lastError))
        return 1;

    checkViewport (w, options.contentScale, prefix + "opened", report);
    screenshot (options, "opened", report);

    // The host resizes the window.
    w.editor->setSize (1200, 800);
    checkViewport (w, options.contentScale, prefix + "resized to 1200 x 800", report);

    for (const auto& [runner, loop] : { std::pair (test::LoopRunner::juce, "JUCE's loop"), std::pair (test::LoopRunner::host, "a host's run loop") })
        checkEventReadByARoundTrip (w, options.contentScale, runner,
                                    prefix + "the web view's window resized by its helper, the event read by a pointer query, "
                                    + loop + " running",
                                    report);

    // The host changes its content scale while the window is open, and back.
    for (const auto scale : { options.contentScale < 1.5f ? 2.0f : 1.0f, 1.5f, options.contentScale })
    {
        w.setContentScale (scale);
        checkViewport (w, scale, options.caseName + ", content scale changed to " + juce::String (scale), report);
        screenshot (options, "content-scale-" + juce::String (scale), report);
    }

    w.editor->setSize (980, 640);
    checkViewport (w, options.contentScale, prefix + "back at 980 x 640", report);

    report.note (juce::String (report.failures) + " check(s) failed");
    return report.failures == 0 ? 0 : 1;
}
} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    if (const auto childExitCode = runWebViewChildIfAsked (argc, argv))
        return *childExitCode;

    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String key (argv[i]), value (i + 1 < argc ? juce::String (juce::CharPointer_UTF8 (argv[i + 1])) : juce::String());

        if (key == "--xsettings")               options.xsettings = true;
        else if (key == "--case")               options.caseName = value, ++i;
        else if (key == "--content-scale")      options.contentScale = value.getFloatValue(), ++i;
        else if (key == "--screenshots")        options.screenshots = juce::File (value), ++i;
    }

    // The desktop's settings come first, as on a desktop: JUCE and GTK both read them as they start.
    juce::ChildProcess settingsDaemon;

    if (options.xsettings
        && ! startXSettingsDaemon (settingsDaemon,
                                   juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("xsettingsd.conf"),
                                   hiDpiDesktop, 30000))
    {
        std::cout << "not ok - " << options.caseName << ": the XSETTINGS daemon announces 200 %" << std::endl;
        return 1;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = runChecks (options);
    }

    if (settingsDaemon.isRunning())
        settingsDaemon.kill();

    return result;
}
