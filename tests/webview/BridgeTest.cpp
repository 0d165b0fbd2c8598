// The page in the real web view: the real editor on a real processor, shown in a window (under
// Xvfb), served by the real resource provider and talking through JUCE's bridge to the native
// functions, with the service at a local test service. The program drives and reads the page with
// evaluateJavascript and prints one "ok" / "not ok" line per check; it exits with 1 when any check
// failed. Start it through run.mjs, which provides the service and the temporary user folders.
//
//   vorla_webview_tests --api-base URL --code CODE --token TOKEN --song-id ID --song-title TITLE

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/DragChip.h"
#include "editor/NativeFunctions.h"
#include "editor/UserFolders.h"
#include "editor/VorlaAudioProcessorEditor.h"
#include "plugin/VorlaAudioProcessor.h"

#include <cstring>
#include <iostream>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
//==============================================================================
// Message-loop helpers. Everything runs from main() at the top level of the loop, never from
// inside a callback, so pumping here is never re-entrant.
void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }

    return true;
}

//==============================================================================
struct Report
{
    bool check (bool ok, const juce::String& name, const juce::String& detail = {})
    {
        std::cout << (ok ? "ok - " : "not ok - ") << name;

        if (! ok && detail.isNotEmpty())
            std::cout << "  [" << detail << "]";

        std::cout << std::endl;

        if (! ok)
            ++failures;

        return ok;
    }

    void note (const juce::String& text)   { std::cout << "# " << text << std::endl; }

    int failures = 0;
};

//==============================================================================
// One editor in one window, as a host shows it.
class Window
{
public:
    explicit Window (VorlaAudioProcessor& processor)
        : editor (processor.createEditorIfNeeded())
    {
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        for (auto* child : editor->getChildren())
        {
            if (auto* w = dynamic_cast<juce::WebBrowserComponent*> (child))   webView = w;
            if (auto* c = dynamic_cast<DragChip*> (child))                    chip = c;
        }
    }

    ~Window()
    {
        window.clearContentComponent();
        editor = nullptr;
    }

    // Runs a script in the page; the script's value must be JSON-serialisable. Answers nothing
    // when the script threw, the page did not answer in time or there is no page.
    std::optional<juce::var> evaluate (const juce::String& script, juce::String* error = nullptr, int timeoutMs = 5000)
    {
        if (webView == nullptr)
            return std::nullopt;

        auto answer = std::make_shared<std::optional<juce::WebBrowserComponent::EvaluationResult>>();
        // The answer comes back as pure ASCII JSON: text outside ASCII is escaped here, so that
        // these probes work whatever the bridge does with other text (checked on its own below).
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
        return result != nullptr && result->isString() ? juce::JSON::fromString (result->toString()) : juce::var();
    }

    // Evaluates the script every 100 ms until it yields something accepted; answers the last value.
    juce::var waitFor (const juce::String& script, const std::function<bool (const juce::var&)>& accept, int timeoutMs)
    {
        juce::var last;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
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

    // The visible screen: "login", "library", "song", or "" while none is shown.
    juce::String screen()
    {
        const auto value = evaluate ("for (const n of ['login', 'library', 'song'])"
                                     "  { const e = document.getElementById('screen-' + n); if (e && ! e.hidden) return n; }"
                                     "return '';");
        return value.has_value() ? value->toString() : juce::String();
    }

    juce::String waitForScreen (const juce::String& wanted, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        juce::String last;

        while ((last = screen()) != wanted && juce::Time::getMillisecondCounter() < end)
            pumpFor (100);

        return last;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::String lastError;   // of the last evaluation in waitFor, for reports
    juce::WebBrowserComponent* webView = nullptr;
    DragChip* chip = nullptr;

private:
    juce::DocumentWindow window { "Vorla", juce::Colours::black, juce::DocumentWindow::closeButton };
};

//==============================================================================
struct Options
{
    juce::String apiBase, code, token, songId, songTitle;
};

juce::String settingsText()
{
    const auto xdgConfigHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    return juce::File (xdgConfigHome).getChildFile ("Vorla/Vorla.settings").loadFileAsString();
}

// The type that every file of the page must be served with, by its extension.
juce::String expectedType (const juce::String& path)
{
    const auto extension = path.fromLastOccurrenceOf (".", false, false).toLowerCase();

    if (extension == "html")                      return "text/html";
    if (extension == "js" || extension == "mjs")  return "text/javascript";
    if (extension == "css")                       return "text/css";
    if (extension == "json")                      return "application/json";
    if (extension == "svg")                       return "image/svg+xml";
    if (extension == "png")                       return "image/png";
    if (extension == "woff2")                     return "font/woff2";
    return "application/octet-stream";
}

// Every file of the web folder, asked for by the page itself at its path under the root, must come
// back whole and with its type; and what the page uses must actually have loaded in it: every font
// of the style sheet, every image, every module (the engine refuses a module of another type).
void checkServedFiles (Window& w, Report& report)
{
    const auto webDir = juce::File (juce::SystemStats::getEnvironmentVariable ("VORLA_WEB_DIR", {}));
    juce::Array<juce::var> paths;

    juce::StringArray relativePaths;

    for (const auto& entry : juce::RangedDirectoryIterator (webDir, true, "*", juce::File::findFiles))
        relativePaths.add (entry.getFile().getRelativePathFrom (webDir));

    relativePaths.sort (false);

    for (const auto& path : relativePaths)
        paths.add (path);

    w.evaluate ("window.__served = null;"
                "const paths = " + juce::JSON::toString (juce::var (paths), true) + ";"
                "(async () => {"
                "  const files = [];"
                "  for (const path of paths) {"
                "    try {"
                "      const r = await fetch(path);"
                "      files.push({ path, status: r.status, type: r.headers.get('content-type'), size: (await r.arrayBuffer()).byteLength });"
                "    } catch (e) { files.push({ path, error: String(e) }); }"
                "  }"
                "  await Promise.all([...document.fonts].map((f) => f.load().catch(() => null)));"
                "  const fonts = [...document.fonts].map((f) => f.family + ' ' + f.weight + ': ' + f.status);"
                "  const images = [...document.images].map((i) => i.getAttribute('src') + ': ' + (i.complete && i.naturalWidth > 0 ? 'loaded' : 'broken'));"
                "  const modules = [];"
                "  for (const path of paths.filter((p) => p.endsWith('.js'))) {"
                "    try { await import('./' + path); modules.push(path + ': loaded'); }"
                "    catch (e) { modules.push(path + ': ' + e); }"
                "  }"
                "  const styled = getComputedStyle(document.body).backgroundColor;"
                "  window.__served = { files, fonts, images, modules, styled };"
                "})().catch((e) => { window.__served = { error: String(e) }; });"
                "return true;");

    const auto served = w.waitFor ("return window.__served;", [] (const juce::var& v) { return v.isObject(); }, 20000);

    if (! report.check (served.isObject() && ! served.hasProperty ("error"), "the page asks for each of its files",
                        juce::JSON::toString (served, true) + " " + w.lastError))
        return;

    for (const auto& file : *served["files"].getArray())
    {
        const auto path = file["path"].toString();
        const auto size = webDir.getChildFile (path).getSize();

        report.check (file["status"] == juce::var (200)
                          && file["type"].toString() == expectedType (path)
                          && (juce::int64) file["size"] == size,
                      "served " + path + " whole, as " + expectedType (path),
                      juce::JSON::toString (file, true) + ", on disk " + juce::String (size) + " bytes");
    }

    const auto allLoaded = [] (const juce::var& list, int atLeast)
    {
        if (list.size() < atLeast)
            return false;

        for (const auto& item : *list.getArray())
            if (! item.toString().endsWith (": loaded"))
                return false;

        return true;
    };

    report.check (allLoaded (served["fonts"], 4), "the four fonts load in the page", juce::JSON::toString (served["fonts"]));
    report.check (allLoaded (served["images"], 2), "the logos load in the page", juce::JSON::toString (served["images"]));
    report.check (allLoaded (served["modules"], 7), "every module loads in the page", juce::JSON::toString (served["modules"]));
    report.check (served["styled"].toString() == "rgb(18, 16, 11)", "the style sheet applies", served["styled"].toString());
}

int runChecks (const Options& options)
{
    Report report;
    NativeFunctions::setApiBaseForTesting (options.apiBase);

    // Refuse to run against real user folders: everything the plug-in writes must land in the
    // temporary folder that run.mjs made.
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

    {
        Window w (processor);
        report.check (w.webView != nullptr && w.chip != nullptr, "the editor holds a web view and a drag chip");

        // Boot: footer from getPluginInfo, and without a token the sign-in screen.
        const auto footer = w.waitFor ("const m = document.getElementById('meta'); return m ? m.textContent : null;",
                                       [] (const juce::var& v) { return v.toString().isNotEmpty(); }, 30000);
        report.check (footer.toString() == "Vorla plugin v0.1.0", "footer shows the plug-in version", footer.toString());
        report.check (w.waitForScreen ("login", 5000) == "login", "without a token the page shows the sign-in screen");

        const auto functions = w.evaluate ("return window.__JUCE__.initialisationData.__juce__functions.slice().sort();");
        report.check (functions.has_value()
                          && juce::JSON::toString (*functions, true)
                                 == R"(["getAuthToken", "getPluginInfo", "getUiState", "openExternal", "saveDragMidi", "setAuthToken", "setUiState"])",
                      "the page finds exactly the seven native functions",
                      functions.has_value() ? juce::JSON::toString (*functions, true) : juce::String ("-"));

        checkServedFiles (w, report);

        // Sign-in against the test service: the token must reach the settings file.
        w.evaluate ("document.getElementById('email').value = 'tester@example.com';"
                    "document.getElementById('btnSendCode').click(); return true;");
        const auto codeRow = w.waitFor ("return ! document.getElementById('codeRow').hidden;",
                                        [] (const juce::var& v) { return (bool) v; }, 10000);
        report.check ((bool) codeRow, "sending the code shows the code row");

        w.evaluate ("document.getElementById('code').value = '" + options.code + "';"
                    "document.getElementById('btnGetToken').click(); return true;");
        report.check (w.waitForScreen ("library", 10000) == "library", "signing in shows the library");
        report.check (settingsText().contains ("\"" + options.token + "\""), "the token is in the settings file after sign-in");

        // Open the finished song; its UI-state record must reach the processor.
        const auto rows = w.waitFor ("return [...document.querySelectorAll('#songList .song-row')].map((r) => r.textContent);",
                                     [&] (const juce::var& v) { return juce::JSON::toString (v).contains (options.songTitle); }, 10000);
        report.check (juce::JSON::toString (rows).contains (options.songTitle), "the library lists the song",
                      juce::JSON::toString (rows) + " " + w.lastError);

        w.evaluate ("const row = [...document.querySelectorAll('#songList .song-row')]"
                    "  .find((r) => r.textContent.includes(" + juce::JSON::toString (options.songTitle) + "));"
                    "if (row) row.click(); return !! row;");
        report.check (w.waitForScreen ("song", 10000) == "song", "clicking the song opens it");

        pumpUntil ([&] { return processor.getUiState().isNotEmpty(); }, 10000);
        const auto uiState = juce::JSON::parse (processor.getUiState());
        report.check (uiState["songId"].toString() == options.songId, "the song's UI-state record reaches the processor",
                      processor.getUiState());

        // A changed export option reaches the processor with the record.
        w.evaluate ("document.querySelector('#handsSeg button[data-hands=\"R\"]').click(); return true;");
        pumpUntil ([&] { return juce::JSON::parse (processor.getUiState())["opts"]["hands"] == juce::var ("R"); }, 10000);
        report.check (juce::JSON::parse (processor.getUiState())["opts"]["hands"] == juce::var ("R"),
                      "a changed export option reaches the processor", processor.getUiState());

        // The MIDI file of the open song is written into the drag folder and offered on the chip.
        pumpUntil ([&] { return w.chip != nullptr && w.chip->getFile().existsAsFile(); }, 10000);
        report.check (w.chip != nullptr && w.chip->getFile().existsAsFile() && w.chip->getFile().isAChildOf (dragDir()),
                      "the drag file is written into the drag folder and offered on the chip",
                      w.chip != nullptr ? w.chip->getFile().getFullPathName() : juce::String());
    }

    // Close and reopen the window: the page comes back to the same song, still signed in.
    {
        Window w (processor);
        report.check (w.waitForScreen ("song", 30000) == "song", "a reopened window comes back to the open song");

        const auto title = w.evaluate ("return document.getElementById('songTitle').textContent;");
        report.check (title.has_value() && title->toString() == options.songTitle, "the reopened song is the same song",
                      title.has_value() ? title->toString() : juce::String());

        const auto hands = w.waitFor ("const b = document.querySelector('#handsSeg button.on'); return b ? b.dataset.hands : null;",
                                      [] (const juce::var& v) { return v == juce::var ("R"); }, 5000);
        report.check (hands == juce::var ("R"), "the reopened song has its export options back", hands.toString());

        report.check (settingsText().contains ("\"" + options.token + "\""), "the token survives a new editor");
    }

    // Reload the project: a new processor restored from the saved state chunk, and its window.
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    VorlaAudioProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());

    {
        Window w (restored);
        report.check (w.waitForScreen ("song", 30000) == "song", "a reloaded project opens the window on its song");

        const auto title = w.evaluate ("return document.getElementById('songTitle').textContent;");
        report.check (title.has_value() && title->toString() == options.songTitle, "the reloaded project's song is the same song",
                      title.has_value() ? title->toString() : juce::String());

        // Text outside ASCII, both ways through the bridge (a song id, a drag path in a user folder
        // with accents); the script itself is ASCII. Last, because a bridge that garbles such text
        // may not answer anything afterwards.
        const auto text = juce::String::fromUTF8 ("{\"songId\":\"\xc3\xa9t\xc3\xa9 \xc2\xb7 \xe2\x99\xaa\"}");
        w.evaluate ("window.__roundTrip = null;"
                    "import('./juce/index.js').then(async (juce) => {"
                    "  await juce.getNativeFunction('setUiState')('{\"songId\":\"\\u00e9t\\u00e9 \\u00b7 \\u266a\"}');"
                    "  window.__roundTrip = { back: await juce.getNativeFunction('getUiState')() };"
                    "}).catch((e) => { window.__roundTrip = { error: String(e) }; });"
                    "return true;");
        const auto roundTrip = w.waitFor ("return window.__roundTrip;", [] (const juce::var& v) { return v.isObject(); }, 10000);
        report.check (restored.getUiState() == text && roundTrip["back"].toString() == text,
                      "text outside ASCII crosses the bridge unchanged both ways",
                      "stored " + restored.getUiState() + ", page got " + juce::JSON::toString (roundTrip) + " " + w.lastError);
    }

    report.note (juce::String (report.failures) + " check(s) failed");
    return report.failures == 0 ? 0 : 1;
}
} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    // The web view runs its browser in a child process that is this very program, started again
    // with this argument.
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // Counts as a standalone app for JUCE, which makes the web view start its child by running
    // this program (rather than a module that a helper would load).
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (juce::CharPointer_UTF8 (argv[i + 1]));

        if (key == "--api-base")          options.apiBase = value;
        else if (key == "--code")         options.code = value;
        else if (key == "--token")        options.token = value;
        else if (key == "--song-id")      options.songId = value;
        else if (key == "--song-title")   options.songTitle = value;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    return runChecks (options);
}
