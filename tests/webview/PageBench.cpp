// The page's drawing benchmark in the real web view: the real editor on a real processor, shown in
// a window (under Xvfb), with a script (scripts/drawing-bench.mjs, as scripts/bench-webview.mjs
// writes it) run in its page. Prints the script's answer as one line "result: <JSON>". Not a test:
// it checks nothing and never fails on time. Start it through scripts/bench-webview.mjs.
//
//   vorla_webview_page_bench --script FILE

#include <juce_gui_extra/juce_gui_extra.h>

#include "plugin/VorlaAudioProcessor.h"
#include "WebViewHarness.h"

#include <iostream>

namespace
{
int runBench (const juce::File& script)
{
    using namespace vorla::webview;

    // Refuse to run against real user folders: whatever the plug-in writes must land in the
    // temporary folder that the runner made.
    for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
    {
        const juce::File folder (juce::SystemStats::getEnvironmentVariable (name, "/"));
        if (! folder.getFullPathName().contains ("/vorla-webview-"))
        {
            std::cout << "error: " << name << " is not a temporary folder" << std::endl;
            return 1;
        }
    }

    if (! script.existsAsFile())
    {
        std::cout << "error: no script at " << script.getFullPathName() << std::endl;
        return 1;
    }

    vorla::VorlaAudioProcessor processor;
    Window w (processor);

    // The page has booted once it shows its first screen (sign-in, without a token).
    if (w.waitForScreen ("login", 60000) != "login")
    {
        std::cout << "error: the page did not start" << std::endl;
        return 1;
    }

    juce::String error;
    if (! w.evaluate (script.loadFileAsString(), &error, 30000).has_value())
    {
        std::cout << "error: the script did not start: " << error << std::endl;
        return 1;
    }

    const auto answer = w.waitFor ("return window.__benchResult || null;",
                                   [] (const juce::var& v) { return v.toString().isNotEmpty(); }, 600000);
    if (answer.toString().isEmpty())
    {
        std::cout << "error: no answer from the page: " << w.lastError << std::endl;
        return 1;
    }

    std::cout << "result: " << answer.toString() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto childExitCode = vorla::webview::runWebViewChildIfAsked (argc, argv))
        return *childExitCode;

    juce::File script;
    for (int i = 1; i + 1 < argc; i += 2)
        if (juce::String (argv[i]) == "--script")
            script = juce::File (juce::String (juce::CharPointer_UTF8 (argv[i + 1])));

    juce::ScopedJuceInitialiser_GUI gui;
    return runBench (script);
}
