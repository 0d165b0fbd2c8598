// The page in the real web view: the real editor on a real processor, shown in a window (under
// Xvfb), served by the real resource provider and talking through JUCE's bridge to the native
// functions, with the service at a local test service. The program drives and reads the page with
// evaluateJavascript; its tests run on GoogleTest, in the order written. Start it through run.mjs,
// which provides the service and the temporary user folders.
//
//   vorla_webview_tests --api-base URL --code CODE --token TOKEN --song-id ID --song-title TITLE
//                       [--region-song-title TITLE] [--take-song-titles TITLE|TITLE]
//                       [--long-song-title TITLE] [--slow-song TITLE|PIECES|NOTES] [GoogleTest options]

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/DragChip.h"
#include "editor/Palette.h"
#include "editor/NativeFunctions.h"
#include "editor/PageWebView.h"
#include "editor/UserFolders.h"
#include "editor/VorlaAudioProcessorEditor.h"
#include "editor/WindowDragFolder.h"
#include "plugin/VorlaAudioProcessor.h"
#include "TemporaryUserFolders.h"
#include "WebViewHarness.h"
#include "tests/support/StandardMidiFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include <dirent.h>
#include <unistd.h>

using namespace vorla;

namespace
{
using namespace vorla::webview;
using vorla::test::readSmf;
using vorla::test::SmfFile;

//==============================================================================
// With VORLA_SHOTS set to a folder, saves a picture of the whole screen there, for a human to look
// at the plug-in's own window (the web view is another process's window, which no snapshot of a
// component shows).
void saveScreenShot (const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("VORLA_SHOTS", {});

    if (folder.isEmpty())
        return;

    juce::File (folder).createDirectory();
    juce::ChildProcess import;

    if (import.start (juce::StringArray { "import", "-window", "root", juce::File (folder).getChildFile (name + ".png").getFullPathName() }))
        import.waitForProcessToFinish (20000);
}

// The document's texts that lie outside ASCII, as the page must show them: the engine decodes the
// page as UTF-8, whatever the served type says. The script is ASCII; the texts are escaped in it.
void checkStaticTexts (Window& w)
{
    const auto charset = w.evaluate ("return document.characterSet;");
    EXPECT_TRUE (charset.has_value() && charset->toString() == "UTF-8") << "the page is decoded as UTF-8"
        << "\n    " << (charset.has_value() ? charset->toString() : w.lastError);

    const auto wrong = w.evaluate (
        "const want = {"
        "  '#dropZone .muted': 'mp3 \\u00b7 wav \\u00b7 flac \\u00b7 m4a \\u00b7 ogg \\u00b7 midi \\u2014 up to 50 MB / 15 min.'"
        "      + ' Transcription usually takes 2-3 minutes.',"
        "  '#btnBrowse': 'Browse\\u2026',"
        "  '#btnBack': '\\u2190 Library',"
        "  '#btnOpenWeb': 'Open in Vorla \\u2197',"
        "  '#selTimes': '0:00 \\u2013 0:00',"
        "  '#trMinus': '\\u2212',"
        "  '#btnLoop': '\\u21bb',"
        "  '#btnPlay': '\\u25b6',"
        "};"
        "const shown = (sel) => document.querySelector(sel).textContent.replace(/\\s+/g, ' ').trim();"
        "return Object.entries(want).filter(([sel, text]) => shown(sel) !== text).map(([sel]) => sel + ': ' + shown(sel));");
    EXPECT_TRUE (wrong.has_value() && wrong->isArray() && wrong->size() == 0) << "the static texts read as written"
        << "\n    " << (wrong.has_value() ? juce::JSON::toString (*wrong, true) : w.lastError);
}

// A navigation started from the page's script, here to the service's site, is refused: the page
// stays where it was. (A file dropped on the view would take it to the file's URL the same way.)
void checkNavigationRefused (Window& w, const juce::String& apiBase)
{
    auto* view = dynamic_cast<PageWebView*> (w.webView);

    ASSERT_TRUE (view != nullptr) << "the editor's web view keeps to its page";

    juce::StringArray refused;
    view->onRefusedNavigation = [&refused] (const juce::String& url) { refused.add (url); };

    const auto before = w.evaluate ("window.__stays = 'here'; return location.href;");

    for (const auto& url : { apiBase + "/elsewhere" })
    {
        w.evaluate ("location.href = " + juce::JSON::toString (url) + "; return true;");

        // The web view asks the editor before it leaves; once refused, nothing else happens.
        pumpUntil ([&] { return refused.contains (url) || ! w.evaluate ("return window.__stays === 'here';").value_or (false); },
                   10000);
        const auto after = w.evaluate ("return [window.__stays, location.href, document.getElementById('meta').textContent];");

        EXPECT_TRUE (refused.contains (url) && after.has_value() && before.has_value() && (*after)[0] == juce::var ("here") && (*after)[1] == *before)
            << "a navigation to " + url + " leaves the page where it was"
            << "\n    " << ("refused " + refused.joinIntoString (", ") + "; the page " + (after.has_value() ? juce::JSON::toString (*after, true) : w.lastError));
    }

    view->onRefusedNavigation = nullptr;
}

// At the smallest window (the web view 720 x 432) the side column scrolls, with a 9 px scrollbar
// beside its cards, which keep their 210 px.
void checkSideColumnScrollbar (Window& w)
{
    w.editor->setSize (720, 480);
    const auto side = w.waitFor ("const s = document.querySelector('.side');"
                                 "return { view: [innerWidth, innerHeight], bar: s.offsetWidth - s.clientWidth,"
                                 "  scrolls: s.scrollHeight > s.clientHeight,"
                                 "  cards: [...s.querySelectorAll('.card')].map((c) => c.getBoundingClientRect().width) };",
                                 [] (const juce::var& v) { return v["view"][1] == juce::var (432); }, 10000);

    EXPECT_TRUE (juce::JSON::toString (side, true) == R"({"view": [720, 432], "bar": 9, "scrolls": true, "cards": [210, 210, 210]})")
        << "at 720 x 432 the side column scrolls with a 9 px scrollbar beside 210 px cards"
        << "\n    " << juce::JSON::toString (side, true);
    pumpFor (500);
    saveScreenShot ("song-720x480");
    w.editor->setSize (980, 640);
}

//==============================================================================
struct Options
{
    juce::String apiBase, code, token, songId, songTitle;
    juce::String regionSongTitle;   // the song of the region test; the test is skipped without one
    juce::StringArray takeSongTitles;   // two songs whose files share a name; the test is skipped without them
    juce::String slowSongTitle;   // a song whose analysis comes in pieces; the test is skipped without one
    int slowSongPieces = 0, slowSongNotes = 0;
    juce::String longSongTitle;   // a finished song titled with one long word; the test is skipped without one
};

Options options;   // from the command line (see main)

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
void checkServedFiles (Window& w)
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

    ASSERT_TRUE (served.isObject() && ! served.hasProperty ("error")) << "the page asks for each of its files"
        << "\n    " << juce::JSON::toString (served, true) + " " + w.lastError;

    for (const auto& file : *served["files"].getArray())
    {
        const auto path = file["path"].toString();
        const auto size = webDir.getChildFile (path).getSize();

        EXPECT_TRUE (file["status"] == juce::var (200) && file["type"].toString() == expectedType (path) && (juce::int64) file["size"] == size)
            << "served " + path + " whole, as " + expectedType (path)
            << "\n    " << juce::JSON::toString (file, true) + ", on disk " + juce::String (size) + " bytes";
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

    EXPECT_TRUE (allLoaded (served["fonts"], 4)) << "the four fonts load in the page"
        << "\n    " << juce::JSON::toString (served["fonts"]);
    EXPECT_TRUE (allLoaded (served["images"], 2)) << "the logos load in the page"
        << "\n    " << juce::JSON::toString (served["images"]);
    EXPECT_TRUE (allLoaded (served["modules"], 7)) << "every module loads in the page"
        << "\n    " << juce::JSON::toString (served["modules"]);
    EXPECT_TRUE (served["styled"].toString() == "rgb(18, 16, 11)") << "the style sheet applies"
        << "\n    " << served["styled"].toString();
}

// Every entry of a folder, hidden ones and folders included, sorted by name.
juce::StringArray folderListing (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

// What is wrong with the chip's look, painted as the window paints it; empty when it is right.
// Ready: the amber field at both ends of the field, ink text in the text area. Not ready: the
// darker field.
juce::String chipLookProblem (DragChip& chip, bool ready)
{
    const auto image = chip.createComponentSnapshot (chip.getLocalBounds(), true, 1.0f);
    const auto w = image.getWidth(), h = image.getHeight();

    if (w < 100 || h < 30)
        return "the chip measures " + juce::String (w) + " x " + juce::String (h);

    const auto argb = [&image] (int x, int y) { return image.getPixelAt (x, y).getARGB(); };
    const auto hex = [] (juce::uint32 c) { return juce::String::toHexString ((juce::int64) c).toUpperCase(); };
    const auto field = ready ? palette::amber : palette::idleField;
    juce::String problem;

    for (const auto& [x, y] : { std::pair { 12, h / 2 }, std::pair { w - 20, h / 2 } })
        if (argb (x, y) != field)
            problem << "field at " << x << "," << y << " is " << hex (argb (x, y)) << ", not " << hex (field) << "; ";

    if (argb (2, 2) != palette::ink)
        problem << "background at 2,2 is " << hex (argb (2, 2)) << "; ";

    if (ready)
    {
        // Text rectangle: the field (8, 7 in from the edges) less 14 at each side.
        int inkPixels = 0;

        for (int y = 7; y < h - 7; ++y)
            for (int x = 22; x < w - 22; ++x)
                if (argb (x, y) == palette::ink)
                    ++inkPixels;

        if (inkPixels < 100)
            problem << "only " << inkPixels << " ink pixel(s) in the text area; ";
    }

    return problem;
}

juce::String quoted (const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String ("nothing") : "\"" + names.joinIntoString ("\", \"") + "\"";
}

// Opens the region test's song, selects a region on the waveform band with pointer events as a
// user's drag makes them, and changes the export options: each time the page must write the file
// that it named for the region and options into the drag folder, and the chip must offer it.
//
// The song (run.mjs): 12 s at 100 bpm (800 ticks a second) with a beat every 0.6 s. The drag
// goes from 2.43 s to 5.42 s, and both edges snap to the beats at 2.4 s and 5.4 s, which gives
// the region 0'02-0'05 and file times that do not depend on how the band's pixels round.
void checkRegionDragFile (Window& w, VorlaAudioProcessor& processor)
{
    constexpr double songDuration = 12.0, pressAt = 2.43, releaseAt = 5.42;
    const std::pair region { 2.4, 5.4 };
    constexpr int tempo = 600000;   // 100 bpm

    if (w.chip == nullptr)
        return;

    EXPECT_TRUE (w.waitForScreen ("library", 30000) == "library")
        << "region song: a window without a song opens on the library";

    const auto titleJs = juce::JSON::toString (options.regionSongTitle);
    w.waitFor ("return [...document.querySelectorAll('#songList .song-row')].some((r) => r.textContent.includes(" + titleJs + "));",
               [] (const juce::var& v) { return (bool) v; }, 10000);
    w.evaluate ("const row = [...document.querySelectorAll('#songList .song-row')].find((r) => r.textContent.includes(" + titleJs + "));"
                "if (row) row.click(); return !! row;");

    ASSERT_TRUE (w.waitForScreen ("song", 10000) == "song") << "region song: clicking its row opens it";

    // Opening offers the whole song at once, named without times.
    // The page's names: of the title "Night Train (v2)" (run.mjs) the brackets go.
    const juce::String wholeName ("Night Train v2.mid");
    pumpUntil ([&] { return w.chip->getFile().getFileName() == wholeName && w.chip->isReady(); }, 10000);

    // The window writes into a folder of its own in the drag folder, under the page's names.
    const auto folder = w.chip->getFile().getParentDirectory();
    EXPECT_TRUE (folder.getParentDirectory() == dragDir() && WindowDragFolder::isWindowFolderName (folder.getFileName()))
        << "region song: the window writes into a folder of its own in the drag folder"
        << "\n    " << folder.getFullPathName();
    EXPECT_TRUE (w.chip->getFile() == folder.getChildFile (wholeName) && w.chip->isReady())
        << "region song: opening it offers the whole song as \"" + wholeName + "\""
        << "\n    " << w.chip->getFile().getFullPathName();

    // From here on the folder must hold exactly the files that the following steps write.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        f.deleteFile();

    const auto gone = chipLookProblem (*w.chip, false);
    EXPECT_TRUE (! w.chip->isReady() && gone.isEmpty()) << "region song: with its file deleted the chip looks not ready"
        << "\n    " << gone;

    struct Step
    {
        juce::String what, script, fileName;
        int format;
        std::vector<std::pair<juce::String, juce::StringArray>> tracks;   // name and note events; the first has the tempo
    };

    const auto gesture = juce::String (
        "const c = document.getElementById('wave'), r = c.getBoundingClientRect();"
        "if (! (r.width > 100)) throw new Error('the band is ' + r.width + ' pixels wide');"
        "const fire = (type, t, buttons) => c.dispatchEvent(new PointerEvent(type, {"
        "  bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,"
        "  button: type === 'pointermove' ? -1 : 0, buttons,"
        "  clientX: r.left + t / DUR * r.width, clientY: r.top + r.height / 2 }));"
        "fire('pointermove', 1, 0);"
        "fire('pointerdown', PRESS, 1);"
        "fire('pointermove', 4, 1);"
        "fire('pointermove', RELEASE, 1);"
        "fire('pointerup', RELEASE, 0);"
        "return true;")
        .replace ("DUR", juce::String (songDuration))
        .replace ("PRESS", juce::String (pressAt))
        .replace ("RELEASE", juce::String (releaseAt));

    const auto click = [] (const char* selector) { return "document.querySelector('" + juce::String (selector) + "').click();"; };

    // The notes in the region, cut to it and moved to start at 0: right hand 67 (cut at the
    // start), 69, 74 (no velocity: 100); left hand 45 (starting on the region's start), 40 (cut
    // at the end). At equal ticks note-offs come first, then the right hand before the left.
    const std::vector<Step> steps {
        { "a region selected on the waveform band", gesture, "Night Train v2 0'02-0'05.mid", 0,
          { { "Vorla", { "0 on 67 90", "0 on 45 70", "480 off 67 0", "480 on 69 100", "960 off 69 0",
                         "1440 off 45 0", "1440 on 74 100", "1920 off 74 0", "1920 on 40 60", "2400 off 40 0" } } } },
        { "two tracks chosen", click ("#tracksSeg button[data-split=\"1\"]") + "return true;", "Night Train v2 0'02-0'05.mid", 1,
          { { "Right hand", { "0 on 67 90", "480 off 67 0", "480 on 69 100", "960 off 69 0", "1440 on 74 100", "1920 off 74 0" } },
            { "Left hand", { "0 on 45 70", "1440 off 45 0", "1920 on 40 60", "2400 off 40 0" } } } },
        { "right hand and +2 semitones chosen",
          click ("#handsSeg button[data-hands=\"R\"]") + click ("#trPlus") + click ("#trPlus") + "return true;",
          "Night Train v2 right hand 2st 0'02-0'05.mid", 0,
          { { "Vorla", { "0 on 69 90", "480 off 69 0", "480 on 71 100", "960 off 71 0", "1440 on 76 100", "1920 off 76 0" } } } },
    };

    juce::StringArray written;

    for (const auto& step : steps)
    {
        const auto& name = step.fileName;
        const auto file = folder.getChildFile (name);
        written.addIfNotAlreadyThere (name);
        written.sort (false);

        SmfFile expected;
        expected.format = step.format;
        expected.division = 480;

        for (const auto& [trackName, notes] : step.tracks)
            expected.tracks.push_back ({ trackName, expected.tracks.empty() ? tempo : -1, notes });

        const auto prefix = "region song, " + step.what + ": ";
        juce::String error;

        ASSERT_TRUE (w.evaluate (step.script, &error).has_value()) << prefix + "the page takes the input"
            << "\n    " << error;

        // The page writes 300 ms after the change; give a loaded machine plenty more.
        const auto contents = [&file]
        {
            juce::MemoryBlock bytes;
            return file.loadFileAsData (bytes) ? readSmf (bytes) : SmfFile { "no file", -1, -1, {} };
        };
        pumpUntil ([&] { return w.chip->getFile() == file && contents().describe() == expected.describe(); }, 20000);

        EXPECT_TRUE (w.chip->getFile() == file && w.chip->getLabel() == name.upToLastOccurrenceOf (".mid", false, false))
            << prefix + "the chip offers \"" + name + "\" under its label"
            << "\n    " << w.chip->getFile().getFullPathName() + " labelled " + w.chip->getLabel();
        EXPECT_TRUE (contents().describe() == expected.describe())
            << prefix + "the file reads as the region's MIDI file"
            << "\n    " << "got " + contents().describe() + "; wanted " + expected.describe();
        EXPECT_TRUE (folderListing (folder) == written) << prefix + "the window's folder holds " + quoted (written)
            << "\n    " << "it holds " + quoted (folderListing (folder));

        const auto look = chipLookProblem (*w.chip, true);
        EXPECT_TRUE (w.chip->isReady() && look.isEmpty() && w.chip->getTextToShow (true) == w.chip->getLabel() + DragChip::readySuffix)
            << prefix + "the chip shows the amber ready look"
            << "\n    " << look + w.chip->getTextToShow (true);
    }

    // For a human: the roll of the region, right hand at +2, without the records that no part of
    // the page uses.
    saveScreenShot ("region-song");

    // The region the page settled on, snapped to the beats, is what the host project keeps.
    pumpUntil ([&] { return juce::JSON::parse (processor.getUiState())["t1"] == juce::var (region.second); }, 10000);
    const auto record = juce::JSON::parse (processor.getUiState());
    EXPECT_TRUE (record["t0"] == juce::var (region.first) && record["t1"] == juce::var (region.second))
        << "region song: the region snapped to the beats reaches the processor"
        << "\n    " << processor.getUiState();
}

// The processor's editor, its page pointed at the local test service; "openExternal" hands what
// it opens to the given launcher, if there is one.
std::unique_ptr<juce::AudioProcessorEditor> editorFor (VorlaAudioProcessor& processor,
                                                       NativeFunctions::BrowserLauncher launcher = nullptr)
{
    NativeFunctions::Outside outside;
    outside.apiBase = options.apiBase;

    if (launcher != nullptr)
        outside.openInBrowser = std::move (launcher);

    return std::make_unique<VorlaAudioProcessorEditor> (processor, outside);
}

//==============================================================================
// One plug-in instance through the life of a project, as a user meets it: the tests run in the
// order written, each in a window of its own, and the later ones start from what the earlier ones
// left in the processor, the settings file and the drag folder.
class Bridge : public ::testing::Test
{
protected:
    static void SetUpTestSuite()      { project = std::make_unique<VorlaAudioProcessor>(); }
    static void TearDownTestSuite()   { project = nullptr; }

    static std::unique_ptr<VorlaAudioProcessor> project;   // the instance of the project
};

std::unique_ptr<VorlaAudioProcessor> Bridge::project;
} // namespace

//==============================================================================
TEST_F (Bridge, BootSignInAndOpeningASongReachTheSettingsAndTheProcessor)
{
    auto& processor = *project;
    Window w (editorFor (processor));
    EXPECT_TRUE (w.webView != nullptr && w.chip != nullptr) << "the editor holds a web view and a drag chip";

    // Boot: footer from getPluginInfo, and without a token the sign-in screen.
    const auto footer = w.waitFor ("const m = document.getElementById('meta'); return m ? m.textContent : null;",
                                   [] (const juce::var& v) { return v.toString().isNotEmpty(); }, 30000);
    EXPECT_TRUE (footer.toString() == "Vorla plugin v0.1.0") << "footer shows the plug-in version"
        << "\n    " << footer.toString();
    EXPECT_TRUE (w.waitForScreen ("login", 5000) == "login") << "without a token the page shows the sign-in screen";

    const auto functions = w.evaluate ("return window.__JUCE__.initialisationData.__juce__functions.slice().sort();");
    EXPECT_TRUE (functions.has_value() && juce::JSON::toString (*functions, true) == R"(["getAuthToken", "getPluginInfo", "getUiState", "openExternal", "saveDragMidi", "setAuthToken", "setUiState"])")
        << "the page finds exactly the seven native functions"
        << "\n    " << (functions.has_value() ? juce::JSON::toString (*functions, true) : juce::String ("-"));

    checkServedFiles (w);
    checkStaticTexts (w);
    checkNavigationRefused (w, options.apiBase);

    // Sign-in against the test service: the token must reach the settings file.
    w.evaluate ("document.getElementById('email').value = 'tester@example.com';"
                "document.getElementById('btnSendCode').click(); return true;");
    const auto codeRow = w.waitFor ("return ! document.getElementById('codeRow').hidden;",
                                    [] (const juce::var& v) { return (bool) v; }, 10000);
    EXPECT_TRUE ((bool) codeRow) << "sending the code shows the code row";

    w.evaluate ("document.getElementById('code').value = '" + options.code + "';"
                "document.getElementById('btnGetToken').click(); return true;");
    EXPECT_TRUE (w.waitForScreen ("library", 10000) == "library") << "signing in shows the library";
    EXPECT_TRUE (settingsText().contains ("\"" + options.token + "\""))
        << "the token is in the settings file after sign-in";

    // Open the finished song; its UI-state record must reach the processor.
    const auto rows = w.waitFor ("return [...document.querySelectorAll('#songList .song-row')].map((r) => r.textContent);",
                                 [&] (const juce::var& v) { return juce::JSON::toString (v).contains (options.songTitle); }, 10000);
    EXPECT_TRUE (juce::JSON::toString (rows).contains (options.songTitle)) << "the library lists the song"
        << "\n    " << juce::JSON::toString (rows) + " " + w.lastError;

    w.evaluate ("const row = [...document.querySelectorAll('#songList .song-row')]"
                "  .find((r) => r.textContent.includes(" + juce::JSON::toString (options.songTitle) + "));"
                "if (row) row.click(); return !! row;");
    EXPECT_TRUE (w.waitForScreen ("song", 10000) == "song") << "clicking the song opens it";

    pumpUntil ([&] { return processor.getUiState().isNotEmpty(); }, 10000);
    const auto uiState = juce::JSON::parse (processor.getUiState());
    EXPECT_TRUE (uiState["songId"].toString() == options.songId) << "the song's UI-state record reaches the processor"
        << "\n    " << processor.getUiState();

    // A changed export option reaches the processor with the record.
    w.evaluate ("document.querySelector('#handsSeg button[data-hands=\"R\"]').click(); return true;");
    pumpUntil ([&] { return juce::JSON::parse (processor.getUiState())["opts"]["hands"] == juce::var ("R"); }, 10000);
    EXPECT_TRUE (juce::JSON::parse (processor.getUiState())["opts"]["hands"] == juce::var ("R"))
        << "a changed export option reaches the processor"
        << "\n    " << processor.getUiState();

    // The MIDI file of the open song is written into the drag folder and offered on the chip.
    pumpUntil ([&] { return w.chip != nullptr && w.chip->getFile().existsAsFile(); }, 10000);
    EXPECT_TRUE (w.chip != nullptr && w.chip->getFile().existsAsFile() && w.chip->getFile().isAChildOf (dragDir()))
        << "the drag file is written into the drag folder and offered on the chip"
        << "\n    " << (w.chip != nullptr ? w.chip->getFile().getFullPathName() : juce::String());
}

// Close and reopen the window: the page comes back to the same song, still signed in.
// The host changes its content scale with the song open: the band and the roll, with their
// playhead layers, are drawn again at the new pixel ratio, though the page's size stays the same.
static void checkCanvasesFollowTheScale (Window& w)
{
    const juce::String sizes = "return ['wave', 'roll', 'waveHead', 'rollHead'].map((id) => { const c = document.getElementById(id);"
                               " return c.width / c.clientWidth + 'x' + c.height / c.clientHeight; }).join(' ') + ' @' + devicePixelRatio;";

    for (const auto scale : { 2.0f, 1.0f })
    {
        w.setContentScale (scale);
        const auto want = juce::String ("2x2 2x2 2x2 2x2 @2").replace ("2", juce::String ((int) scale));
        const auto got = w.waitFor (sizes, [&] (const juce::var& v) { return v.toString() == want; }, 10000);
        EXPECT_EQ (got.toString(), want) << "the canvases at the host's content scale " << scale;
    }
}

TEST_F (Bridge, AReopenedWindowComesBackToTheOpenSong)
{
    auto& processor = *project;
    Window w (editorFor (processor));
    EXPECT_TRUE (w.waitForScreen ("song", 30000) == "song") << "a reopened window comes back to the open song";

    const auto title = w.evaluate ("return document.getElementById('songTitle').textContent;");
    EXPECT_TRUE (title.has_value() && title->toString() == options.songTitle) << "the reopened song is the same song"
        << "\n    " << (title.has_value() ? title->toString() : juce::String());

    const auto hands = w.waitFor ("const b = document.querySelector('#handsSeg button.on'); return b ? b.dataset.hands : null;",
                                  [] (const juce::var& v) { return v == juce::var ("R"); }, 5000);
    EXPECT_TRUE (hands == juce::var ("R")) << "the reopened song has its export options back"
        << "\n    " << hands.toString();

    saveScreenShot ("song-980x640");
    checkSideColumnScrollbar (w);
    checkCanvasesFollowTheScale (w);

    EXPECT_TRUE (settingsText().contains ("\"" + options.token + "\"")) << "the token survives a new editor";
}

// Ardour closes a plug-in window by hiding it: it unmaps a window of its own that holds the
// editor's and keeps the view attached, and the plug-in is not told. What the page runs must not
// go on unseen (a looping preview, the page's timers): the page is unloaded while the window is
// hidden, and loads again, restoring itself from the token and the UI state, when it shows again.
//
// The page's timers are watched through the bridge: a timer of the test's in each document calls
// "openExternal" ten times a second with an address of its own, which the editor's launcher counts.
TEST_F (Bridge, AHiddenWindowUnloadsItsPageAndLoadsItAgainWhenShown)
{
    auto& processor = *project;
    std::map<juce::String, int> calls;   // "openExternal" calls that reached the native side, by address
    HostParentWindow host (980, 640);
    Window w (editorFor (processor, [&calls] (const juce::URL& url) { ++calls[url.toString (false)]; }), host);

    // Starts a timer in the document shown that calls "openExternal" with the address given (with
    // the bridge's own message where the page's library is not there, as on the blank page).
    const auto startTimer = [&w] (const juce::String& address)
    {
        return w.evaluate ("const message = (n) => JSON.stringify({ eventId: '__juce__invoke',"
                           "  payload: { name: 'openExternal', params: [" + juce::JSON::toString (address) + "], resultId: 900000 + n } });"
                           "const post = (text) => (window.__JUCE__ ? window.__JUCE__.postMessage(text)"
                           "                                        : window.webkit.messageHandlers.__JUCE__.postMessage(text));"
                           "let n = 0; setInterval(() => post(message(n++)), 100); return true;").has_value();
    };
    const auto callsReach = [&calls] (const juce::String& address, int count)
    {
        return pumpUntil ([&] { return calls[address] >= count; }, 20000);
    };
    const juce::String before ("https://before.invalid/"), blank ("https://blank.invalid/"), after ("https://after.invalid/");

    ASSERT_TRUE (w.waitForScreen ("song", 30000) == "song") << "the window in a host's window opens on the open song";

    // A preview, looping, and the page's timer.
    w.evaluate ("document.getElementById('btnLoop').click(); document.getElementById('btnPlay').click();"
                "window.__beforeHiding = true; return true;");
    startTimer (before);

    const juce::String transport ("return [document.getElementById('btnPlay').textContent,"
                                  " document.getElementById('btnLoop').classList.contains('on'),"
                                  " document.getElementById('tCur').textContent];");
    const auto pause = juce::String::fromUTF8 ("\xe2\x9d\x9a\xe2\x9d\x9a");
    const auto first = w.waitFor (transport, [&] (const juce::var& v) { return v[0] == juce::var (pause); }, 10000);
    const auto later = w.waitFor (transport, [&] (const juce::var& v) { return v[2] != first[2]; }, 10000);

    EXPECT_TRUE (later[0] == juce::var (pause) && (bool) later[1] && later[2] != first[2])
        << "the preview plays, looping, and its clock runs"
        << "\n    " << juce::JSON::toString (first, true) + " then " + juce::JSON::toString (later, true);
    EXPECT_TRUE (callsReach (before, 5)) << "the page's timer reaches the native side";

    saveScreenShot ("before-hiding");
    host.hide();

    const auto hidden = w.waitFor ("return [location.href, typeof window.__beforeHiding, !! document.getElementById('btnPlay')];",
                                   [] (const juce::var& v) { return v[0] == juce::var ("about:blank"); }, 20000);
    EXPECT_EQ (juce::JSON::toString (hidden, true), R"(["about:blank", "undefined", false])")
        << "hidden, the web view shows about:blank: the page and its preview are gone";

    // While the blank page's own timer calls 15 times, the page's must not call once.
    const auto callsWhenHidden = calls[before];
    EXPECT_TRUE (startTimer (blank) && callsReach (blank, 15)) << "the blank page's timer runs";
    EXPECT_EQ (calls[before], callsWhenHidden) << "the page's timer stopped with it";

    host.show();
    EXPECT_TRUE (w.waitForScreen ("song", 30000) == "song") << "shown again, the page is back on the song screen";

    const auto shown = w.waitFor ("const b = document.querySelector('#handsSeg button.on');"
                                  "return [location.href, typeof window.__beforeHiding, document.getElementById('songTitle').textContent,"
                                  "  b ? b.dataset.hands : null, document.getElementById('btnPlay').textContent];",
                                  [] (const juce::var& v) { return v[3] == juce::var ("R"); }, 10000);
    EXPECT_TRUE (shown[0] == juce::var (juce::WebBrowserComponent::getResourceProviderRoot())
                 && shown[1] == juce::var ("undefined") && shown[2] == juce::var (options.songTitle)
                 && shown[3] == juce::var ("R") && shown[4] == juce::var (juce::String::fromUTF8 ("\xe2\x96\xb6")))
        << "the page loaded anew and restored the song and its export options from the UI state, its preview stopped"
        << "\n    " << juce::JSON::toString (shown, true) + " " + w.lastError;

    const auto blankCallsWhenShown = calls[blank];
    EXPECT_TRUE (startTimer (after) && callsReach (after, 15)) << "the page's new timer runs";
    EXPECT_TRUE (calls[before] == callsWhenHidden && calls[blank] == blankCallsWhenShown)
        << "nothing of the page before hiding came back, and the blank page's timer ended"
        << "\n    " << calls[before] - callsWhenHidden << " call(s) of the page's first timer, "
        << calls[blank] - blankCallsWhenShown << " of the blank page's";

    saveScreenShot ("shown-again");
}

// A song opened in a new window of a new plug-in instance, a region selected on it and its
// options changed: the drag files the page builds, on disk and on the chip.
TEST_F (Bridge, ARegionOnANewInstanceGivesItsDragFiles)
{
    if (options.regionSongTitle.isEmpty())
        GTEST_SKIP() << "no --region-song-title";

    VorlaAudioProcessor other;
    Window w (editorFor (other));
    checkRegionDragFile (w, other);
}

// Reload the project: a new processor restored from the saved state chunk, and its window.
TEST_F (Bridge, AReloadedProjectOpensOnItsSong)
{
    auto& processor = *project;
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    VorlaAudioProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());

    Window w (editorFor (restored));
    EXPECT_TRUE (w.waitForScreen ("song", 30000) == "song") << "a reloaded project opens the window on its song";

    const auto title = w.evaluate ("return document.getElementById('songTitle').textContent;");
    EXPECT_TRUE (title.has_value() && title->toString() == options.songTitle)
        << "the reloaded project's song is the same song"
        << "\n    " << (title.has_value() ? title->toString() : juce::String());
}

namespace
{
// Clicks the row of the song whose title is exactly `title`; answers whether its song view opened.
bool openSongTitled (Window& w, const juce::String& title)
{
    const auto titleJs = juce::JSON::toString (title);
    const auto findRow = "[...document.querySelectorAll('#songList .song-row')].find((r) => r.querySelector('.name')?.textContent === " + titleJs + ")";
    w.waitFor ("return !! " + findRow + ";", [] (const juce::var& v) { return (bool) v; }, 10000);
    w.evaluate ("const row = " + findRow + "; if (row) row.click(); return !! row;");
    return w.waitForScreen ("song", 10000) == "song";
}

// The pitches of the note-ons of a MIDI file, sorted, and its format: "format 0: 48 60".
juce::String notesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return "no file";

    const auto smf = readSmf (bytes);

    if (smf.error.isNotEmpty())
        return "unreadable: " + smf.error;

    juce::Array<int> pitches;

    for (const auto& track : smf.tracks)
        for (const auto& event : track.notes)
            if (const auto parts = juce::StringArray::fromTokens (event, " ", {}); parts[1] == "on")
                pitches.add (parts[2].getIntValue());

    pitches.sort();
    juce::StringArray text;

    for (const auto p : pitches)
        text.add (juce::String (p));

    return "format " + juce::String (smf.format) + ": " + text.joinIntoString (" ");
}
} // namespace

// Two instances in one host, each window with a song open whose file gets the same name as the
// other's ("Take 1" and "Take 1!" both give "Take 1.mid"): each chip offers its own page's notes,
// whichever window wrote last.
TEST_F (Bridge, TwoWindowsWhoseSongsShareAFileNameEachOfferTheirOwnNotes)
{
    if (options.takeSongTitles.size() != 2)
        GTEST_SKIP() << "no --take-song-titles";

    VorlaAudioProcessor first, second;
    Window a (editorFor (first)), b (editorFor (second));
    const juce::String name ("Take 1.mid");
    const juce::String notesA ("format 0: 48 60"), notesB ("format 0: 36 72");

    const auto offers = [&name] (Window& w, const juce::String& notes)
    {
        return w.chip->getFile().getFileName() == name && w.chip->isReady() && notesOf (w.chip->getFile()) == notes;
    };

    ASSERT_TRUE (a.waitForScreen ("library", 30000) == "library" && b.waitForScreen ("library", 30000) == "library")
        << "two new instances open on the library";

    ASSERT_TRUE (openSongTitled (a, options.takeSongTitles[0])) << "the first window opens " + options.takeSongTitles[0];
    pumpUntil ([&] { return offers (a, notesA); }, 20000, 50);
    ASSERT_TRUE (openSongTitled (b, options.takeSongTitles[1])) << "the second window opens " + options.takeSongTitles[1];
    pumpUntil ([&] { return offers (b, notesB); }, 20000, 50);

    EXPECT_TRUE (offers (a, notesA) && offers (b, notesB)) << "after the second window's write, each chip offers its own notes"
        << "\n    " << a.chip->getFile().getFullPathName() + ": " + notesOf (a.chip->getFile())
        << "\n    " << b.chip->getFile().getFullPathName() + ": " + notesOf (b.chip->getFile());
    EXPECT_TRUE (a.chip->getFile() != b.chip->getFile() && a.chip->getLabel() == "Take 1" && b.chip->getLabel() == "Take 1")
        << "the same name and label, in two places";

    // The first window writes again (two tracks: the same name, another file).
    a.evaluate ("document.querySelector('#tracksSeg button[data-split=\"1\"]').click(); return true;");
    pumpUntil ([&] { return notesOf (a.chip->getFile()) == "format 1: 48 60"; }, 20000, 50);

    EXPECT_TRUE (notesOf (a.chip->getFile()) == "format 1: 48 60" && offers (b, notesB))
        << "after the first window's next write, each chip still offers its own notes"
        << "\n    " << notesOf (a.chip->getFile()) + " / " + notesOf (b.chip->getFile());
}

// A title of one word far wider than the window stays inside it in the web view, at the window's
// usual and smallest sizes: the library's row and the song screen's title are cut with an
// ellipsis, with the header's buttons in the window, and the banner, given the song's
// announcement, wraps it inside the window.
TEST_F (Bridge, ALongTitleWithoutBlanksStaysInsideTheWindow)
{
    if (options.longSongTitle.isEmpty())
        GTEST_SKIP() << "no --long-song-title";

    VorlaAudioProcessor fresh;
    Window w (editorFor (fresh));
    ASSERT_TRUE (w.waitForScreen ("library", 30000) == "library") << "a new instance opens on the library";

    const auto titleJs = juce::JSON::toString (options.longSongTitle);
    // Of an element: whether its box lies in the window, whether its content stays in its box
    // (or is cut with an ellipsis), and whether its own text lies in the window.
    const auto inside = juce::String (
        "const inside = (el) => { const r = el.getBoundingClientRect(), range = document.createRange();"
        "  range.selectNodeContents(el); const t = range.getBoundingClientRect(), cs = getComputedStyle(el);"
        "  const cut = cs.overflowX === 'hidden' && cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap' && el.scrollWidth > el.clientWidth;"
        "  return { box: r.left >= 0 && r.right <= innerWidth + 0.5, content: cut || el.scrollWidth <= el.clientWidth,"
        "    text: cut || (t.left >= 0 && t.right <= innerWidth + 0.5), cut }; };");
    const auto sizeIs = [&w] (int width, int height)
    {
        w.editor->setSize (width, height);
        const auto view = w.waitFor ("return [innerWidth, innerHeight];",
                                     [=] (const juce::var& v) { return v[0] == juce::var (width) && v[1] == juce::var (height - 48); }, 10000);
        return view[0] == juce::var (width) && view[1] == juce::var (height - 48);
    };
    const std::pair<int, int> sizes[] { { 980, 640 }, { 720, 480 } };

    for (const auto& [width, height] : sizes)
    {
        const auto size = juce::String (width) + "x" + juce::String (height);
        ASSERT_TRUE (sizeIs (width, height)) << "the page takes the window's size " + size;
        w.waitFor ("return [...document.querySelectorAll('#songList .name')].some((n) => n.textContent === " + titleJs + ");",
                   [] (const juce::var& v) { return (bool) v; }, 10000);

        const auto shown = w.evaluate (inside
            + "const row = [...document.querySelectorAll('#songList .song-row')].find((r) => r.querySelector('.name').textContent === " + titleJs + ");"
            + "row.scrollIntoView({ block: 'nearest' });"
            + "const t = document.getElementById('toast');"
            + "t.className = ''; t.textContent = '\\u00ab ' + " + titleJs + " + ' \\u00bb is ready'; t.hidden = false;"
            + "return { row: inside(row), name: inside(row.querySelector('.name')), pill: inside(row.querySelector('.pill')),"
            + "  banner: inside(t), bannerHigh: t.getBoundingClientRect().height };");
        const auto json = shown.has_value() ? juce::JSON::toString (*shown, true) : w.lastError;
        const auto fits = [] (const juce::var& v) { return v["box"] == juce::var (true) && v["content"] == juce::var (true); };
        const auto all = [&fits] (const juce::var& v) { return fits (v) && v["text"] == juce::var (true); };

        // (The row's own text is its name's, cut inside the name.)
        EXPECT_TRUE (shown.has_value() && fits ((*shown)["row"]) && all ((*shown)["name"]) && (*shown)["name"]["cut"] == juce::var (true)
                     && all ((*shown)["pill"]))
            << "at " + size + " the song's row stays in the window, its name cut with an ellipsis" << "\n    " << json;
        EXPECT_TRUE (shown.has_value() && all ((*shown)["banner"]) && (double) (*shown)["bannerHigh"] > 40.0)
            << "at " + size + " the banner wraps the announcement inside the window" << "\n    " << json;
        pumpFor (300);
        saveScreenShot ("long-title-library-" + size);
        w.evaluate ("document.getElementById('toast').hidden = true; return true;");
    }

    ASSERT_TRUE (openSongTitled (w, options.longSongTitle)) << "the song's row opens it";

    for (const auto& [width, height] : sizes)
    {
        const auto size = juce::String (width) + "x" + juce::String (height);
        ASSERT_TRUE (sizeIs (width, height)) << "the page takes the window's size " + size;
        const auto shown = w.evaluate (inside
            + "return { title: inside(document.getElementById('songTitle')), back: inside(document.getElementById('btnBack')),"
            + "  link: inside(document.getElementById('btnOpenWeb')), text: document.getElementById('songTitle').textContent };");
        const auto json = shown.has_value() ? juce::JSON::toString (*shown, true) : w.lastError;

        EXPECT_TRUE (shown.has_value() && (*shown)["text"].toString() == options.longSongTitle
                     && (*shown)["title"]["box"] == juce::var (true) && (*shown)["title"]["cut"] == juce::var (true)
                     && (*shown)["back"]["box"] == juce::var (true) && (*shown)["back"]["content"] == juce::var (true)
                     && (*shown)["link"]["box"] == juce::var (true) && (*shown)["link"]["content"] == juce::var (true))
            << "at " + size + " the song's title is cut with an ellipsis and the header's buttons stay in the window" << "\n    " << json;
        pumpFor (300);
        saveScreenShot ("long-title-song-" + size);
    }
}

// A song whose analysis comes over a slow line, in pieces held back by the service until the
// program releases each: the page reads the body piece by piece as it comes (with a stream reader,
// as it does to measure the service's silence while a body arrives), waits for the rest, and opens
// the song with every note. The time limit itself cannot be faked here; this checks the reading.
TEST_F (Bridge, AnAnalysisThatComesInPiecesIsReadAsItComesAndOpensWhole)
{
    if (options.slowSongTitle.isEmpty())
        GTEST_SKIP() << "no --slow-song";

    VorlaAudioProcessor fresh;
    Window w (editorFor (fresh));
    ASSERT_TRUE (w.waitForScreen ("library", 30000) == "library") << "a new instance opens on the library";

    // Counts the pieces that the page's own code reads from the analysis's body with a reader.
    const auto spied = w.evaluate (R"js(
        if (typeof ReadableStream !== 'function' || typeof ReadableStream.prototype.getReader !== 'function') return false;
        window.__pieces = 0;
        const realFetch = window.fetch;
        window.fetch = function (...args) {
          const fetching = realFetch.apply(this, args);
          if (String(args[0]).endsWith('/analysis'))
            fetching.then((res) => { if (res.body) res.body.__watched = true; }, () => {});
          return fetching;
        };
        const getReader = ReadableStream.prototype.getReader;
        ReadableStream.prototype.getReader = function (...args) {
          const reader = getReader.apply(this, args);
          if (this.__watched) {
            const read = reader.read.bind(reader);
            reader.read = () => {
              const reading = read();
              reading.then((piece) => { if (! piece.done) window.__pieces++; }, () => {});
              return reading;
            };
          }
          return reader;
        };
        return true;
    )js");
    ASSERT_TRUE (spied.has_value() && (bool) *spied) << "the engine has readable streams"
        << "\n    " << w.lastError;

    const auto titleJs = juce::JSON::toString (options.slowSongTitle);
    const auto findRow = "[...document.querySelectorAll('#songList .song-row')].find((r) => r.querySelector('.name')?.textContent === " + titleJs + ")";
    w.waitFor ("return !! " + findRow + ";", [] (const juce::var& v) { return (bool) v; }, 10000);
    ASSERT_TRUE ((bool) w.evaluate ("const row = " + findRow + "; if (row) row.click(); return !! row;").value_or (false))
        << "the slow song is listed";

    for (int n = 1; n < options.slowSongPieces; ++n)
    {
        const auto read = w.waitFor ("return window.__pieces;", [n] (const juce::var& v) { return (int) v >= n; }, 20000);
        EXPECT_GE ((int) read, n) << "piece " << n << " of the analysis is read as it comes";
        const auto screen = w.screen();
        EXPECT_TRUE (screen == "library") << "after piece " << n << " the page waits for the rest"
            << "\n    " << "the screen is " << screen;
        w.evaluate ("fetch(" + juce::JSON::toString (options.apiBase + "/__test/release/" + juce::String (n)) + "); return true;");
    }

    ASSERT_TRUE (w.waitForScreen ("song", 20000) == "song") << "the analysis read whole opens the song"
        << "\n    " << "the banner says " << w.evaluate ("return document.getElementById('toast').textContent;").value_or ("?").toString();
    const auto shown = w.evaluate ("return [document.getElementById('songTitle').textContent, window.__pieces];");
    EXPECT_TRUE (shown.has_value() && (*shown)[0].toString() == options.slowSongTitle && (int) (*shown)[1] >= options.slowSongPieces)
        << "the song's title shows, its analysis read in " << options.slowSongPieces << " pieces or more"
        << "\n    " << (shown.has_value() ? juce::JSON::toString (*shown) : w.lastError);

    // Every note arrived: the whole song's drag file holds them all.
    const auto noteCount = [&w]
    {
        const auto notes = notesOf (w.chip->getFile());
        return notes.startsWith ("format 0: ") ? juce::StringArray::fromTokens (notes.fromFirstOccurrenceOf (": ", false, false), " ", {}).size() : 0;
    };
    pumpUntil ([&] { return w.chip->getFile().getFileName() == options.slowSongTitle + ".mid" && noteCount() == options.slowSongNotes; }, 20000, 50);
    EXPECT_EQ (noteCount(), options.slowSongNotes) << "the drag file holds every note of the analysis"
        << "\n    " << w.chip->getFile().getFullPathName();

    // A body that stops coming fails with the limit's own reason here too; the page's client is
    // made with a limit of half a second for it (run.mjs serves "/api/stalled").
    w.evaluate ("window.__stalled = null;"
                "import('./service.js').then(async ({ serviceClient, failureReason }) => {"
                "  const api = serviceClient({ mock: false, limitMs: 500,"
                "    session: () => ({ token: '', apiBase: " + juce::JSON::toString (options.apiBase) + " }) });"
                "  try { await (await api('/api/stalled')).json(); window.__stalled = 'read whole'; }"
                "  catch (e) { window.__stalled = failureReason(e); }"
                "}).catch((e) => { window.__stalled = 'no client: ' + e; });"
                "return true;");
    const auto stalled = w.waitFor ("return window.__stalled;", [] (const juce::var& v) { return v.isString(); }, 20000);
    EXPECT_TRUE (stalled.toString() == "the service did not answer within 30 s") << "a body that stops fails with the limit's reason"
        << "\n    " << stalled.toString();
}

namespace
{
// Asks the service for `path` from the page every 100 ms until it answers 204: run.mjs answers
// some "/__test/" paths so once what they name has happened. Answers whether that came in time.
bool serviceSays (Window& w, const juce::String& path, int timeoutMs)
{
    const auto flag = "window.__says[" + juce::JSON::toString (path) + "]";
    w.evaluate ("window.__says = window.__says || {}; " + flag + " = false;"
                "(async () => {"
                "  while (! " + flag + ") {"
                "    try { " + flag + " = (await fetch(" + juce::JSON::toString (options.apiBase + path) + ")).status === 204; } catch {}"
                "    if (! " + flag + ") await new Promise((r) => setTimeout(r, 100));"
                "  }"
                "})();"
                "return true;");
    return (bool) w.waitFor ("return " + flag + ";", [] (const juce::var& v) { return (bool) v; }, timeoutMs);
}

// Signs in from the sign-in screen as the user does: the address, the code asked for, the code.
void signInFromTheForm (Window& w)
{
    w.evaluate ("document.getElementById('email').value = 'tester@example.com';"
                "document.getElementById('btnSendCode').click(); return true;");
    w.waitFor ("return ! document.getElementById('codeRow').hidden;", [] (const juce::var& v) { return (bool) v; }, 10000);
    w.evaluate ("document.getElementById('code').value = " + juce::JSON::toString (options.code) + ";"
                "document.getElementById('btnGetToken').click(); return true;");
}
} // namespace

// A sign-out while the session's first list is still on its way: the sign-out calls the list off
// (each request of the session carries its signal, joined to the time limit's with
// AbortSignal.any), so the Sign in button is free at once and the next sign-in shows its own
// library, rows and account line, though the list held back has still not been answered. In
// Chromium the page tests check the same; here it is WebKitGTK's fetch and abort signals that
// must do it. run.mjs holds the list back on demand and tells when the page has dropped it.
TEST_F (Bridge, ASignOutCallsOffTheFirstListSoTheNextSignInShowsItsOwnLibrary)
{
    VorlaAudioProcessor fresh;
    Window w (editorFor (fresh));
    ASSERT_TRUE (w.waitForScreen ("library", 30000) == "library") << "a new instance opens on the library";

    // However the test ends, the held list is let go and the instance is left signed in, as the
    // tests after it expect of the settings file.
    const juce::ScopeGuard leaveSignedIn { [&w]
    {
        serviceSays (w, "/__test/release-list", 10000);

        if (w.screen() == "login")
        {
            signInFromTheForm (w);
            w.waitForScreen ("library", 20000);
        }
    } };

    const auto any = w.evaluate ("return typeof AbortSignal.any;");
    EXPECT_TRUE (any.has_value() && any->toString() == "function") << "the web view has AbortSignal.any"
        << "\n    " << (any.has_value() ? any->toString() : w.lastError);

    const juce::String read ("const rows = [...document.querySelectorAll('#songList .song-row .name')].map((n) => n.textContent);"
                             "const toast = document.getElementById('toast');"
                             "return { screen: ['login', 'library', 'song'].find((n) => ! document.getElementById('screen-' + n).hidden) || '',"
                             "  rows, account: document.getElementById('meLine').textContent,"
                             "  message: toast.hidden ? '' : toast.textContent, signInFree: ! document.getElementById('btnGetToken').disabled };");
    const auto account = juce::String::fromUTF8 ("tester@example.com \xc2\xb7 Pro \xc2\xb7 2/50 songs this month");

    w.evaluate ("document.getElementById('btnSignOut').click(); return true;");
    ASSERT_TRUE (w.waitForScreen ("login", 10000) == "login") << "signed out";

    // The first list of the next session is held back by the service from here on.
    ASSERT_TRUE (serviceSays (w, "/__test/hold-list", 10000)) << "the service holds the next list back";
    signInFromTheForm (w);
    const auto signedIn = w.waitFor (read, [&] (const juce::var& v)
                                     { return v["screen"] == juce::var ("library") && v["account"].toString() == account; },
                                     10000);
    ASSERT_TRUE (serviceSays (w, "/__test/list-held", 10000)) << "the session's first list is on its way, held back"
        << "\n    " << juce::JSON::toString (signedIn, true);
    EXPECT_TRUE (signedIn["rows"].size() == 0) << "no row before the list comes"
        << "\n    " << juce::JSON::toString (signedIn, true);

    w.evaluate ("document.getElementById('btnSignOut').click(); return true;");
    const auto signedOut = w.evaluate (read);
    EXPECT_TRUE (signedOut.has_value() && (*signedOut)["screen"] == juce::var ("login") && (bool) (*signedOut)["signInFree"])
        << "the sign-in screen shows at once, its Sign in button free"
        << "\n    " << (signedOut.has_value() ? juce::JSON::toString (*signedOut, true) : w.lastError);
    // Long before the page's own 30 s limit could end the request.
    EXPECT_TRUE (serviceSays (w, "/__test/list-dropped", 10000)) << "the sign-out dropped the held list's connection";

    signInFromTheForm (w);
    const auto next = w.waitFor (read, [&] (const juce::var& v)
                                 { return v["screen"] == juce::var ("library") && juce::JSON::toString (v["rows"]).contains (options.songTitle); },
                                 20000);
    EXPECT_TRUE (next["screen"] == juce::var ("library") && juce::JSON::toString (next["rows"]).contains (options.songTitle)
                 && ! juce::JSON::toString (next["rows"]).contains ("Held list")
                 && next["account"].toString() == account && next["message"].toString().isEmpty())
        << "the next sign-in shows its own library, rows and account line, without a message, the held list still unanswered"
        << "\n    " << juce::JSON::toString (next, true) + " " + w.lastError;
    saveScreenShot ("signed-in-again");
}

// Bridge messages that no page of ours sends, but a fault or an injected script could: calls
// whose arguments are not a list, and messages nested far deeper than any call, written with
// strings in double quotes, in single quotes (which JSON's parser reads too), with escapes and
// mixed, so that nothing short of the parser itself can tell how deep they go. The host lives, no
// such call reaches its function, and the calls after them are answered as usual. A call nested
// as deep as the bridge allows (64 arrays or objects) is answered, one level more is not.
TEST_F (Bridge, MalformedBridgeMessagesReachNoFunctionAndTheNextCallIsAnswered)
{
    VorlaAudioProcessor fresh;
    fresh.setUiState ("before");
    Window w (editorFor (fresh));
    ASSERT_TRUE (w.waitForScreen ("library", 30000) == "library");

    // Each message goes straight to the native side as the page's script would post it. Every
    // message names "setUiState" or "saveDragMidi", whose effect shows if it ran. The answers for
    // the ids used here are collected; the last call goes through JUCE's own library and, since
    // messages are handled in order, its answer means that every message before it was handled.
    w.evaluate (R"js(
        window.__malformed = null;
        const answers = {};
        window.__JUCE__.backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
          if (promiseId >= 9000) answers[promiseId] = result === null ? 'null' : result;
        });
        const post = (text) => window.__JUCE__.postMessage(text);
        const call = (payload) => post(JSON.stringify({ eventId: '__juce__invoke', payload }));
        const nested = (depth, inner) => '['.repeat(depth) + inner + ']'.repeat(depth);

        call({ name: 'setUiState', params: 'a text', resultId: 9001 });
        call({ name: 'setUiState', params: { 0: 'an object' }, resultId: 9002 });
        call({ name: 'setUiState', params: null, resultId: 9003 });
        call({ name: 'setUiState', resultId: 9004 });
        call({ name: 'setUiState', params: 42, resultId: 9005 });
        call({ name: 'saveDragMidi', params: 'TVRoZA==', resultId: 9006 });
        post('{"eventId":"__juce__invoke","payload":{"name":"setUiState","params":["deep arrays",'
             + nested(100000, '') + '],"resultId":9007}}');
        post('{"eventId":"__juce__invoke","payload":{"name":"setUiState","params":["deep objects",'
             + '{"a":'.repeat(100000) + '1' + '}'.repeat(100000) + '],"resultId":9008}}');
        post(nested(100000, ''));

        // A call of setUiState with the given arguments (JSON text): three levels of its own.
        const setUiState = (id, args) => '{"eventId":"__juce__invoke","payload":{"name":"setUiState","params":['
                                          + args + '],"resultId":' + id + '}}';
        const deepObjects = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
        // First arguments after which a scan that knows only double-quoted strings loses track.
        const leads = [
          [9010, String.raw`'"'`],              // a double quote in single quotes
          [9011, String.raw`''"'`],            // an escaped single quote, then a double one
          [9012, String.raw`""'", '"'`],       // mixed, with an escaped double quote
          [9013, String.raw`"\", '\"'`],      // escaped backslashes
          [9014, String.raw`""", "plain"`] // double quotes only
        ];
        for (const [id, lead] of leads) {
          post(setUiState(id, lead + ',' + nested(200000, '')));
          post(setUiState(id + 100, lead + ',' + deepObjects(200000)));
        }
        post(`['"',` + '['.repeat(200000));   // a list opened 200,000 times and never closed

        // At the bridge's bound and one past it; brackets in a string are text, not nesting.
        post(setUiState(9020, '"depth 64",' + nested(61, '')));
        post(setUiState(9021, '"depth 65",' + nested(62, '')));
        post(setUiState(9022, "'" + '['.repeat(100) + "'"));
        // As deep as a real call ever goes and then some: still answered.
        post('{"eventId":"__juce__invoke","payload":{"name":"setUiState","params":["nested 20",'
             + nested(20, '') + '],"resultId":9009}}');

        import('./juce/index.js').then(async (juce) => {
          const state = await juce.getNativeFunction('getUiState')();
          const info = await juce.getNativeFunction('getPluginInfo')();
          window.__malformed = { answers, state, version: info.version };
        }).catch((e) => { window.__malformed = { error: String(e) }; });
        return true;
    )js");

    const auto result = w.waitFor ("return window.__malformed;", [] (const juce::var& v) { return v.isObject(); }, 30000);

    EXPECT_TRUE (juce::JSON::toString (result["answers"], true)
                 == R"({"9001": "null", "9002": "null", "9003": "null", "9005": "null", "9006": "null", "9009": true, "9020": true, "9022": true})")
        << "a call whose arguments are not a list is answered with null (one without any is not a call"
           " and gets no answer); one nested deeper than 64 levels gets no answer, whatever its quotes"
        << "\n    " << juce::JSON::toString (result, true) + " " + w.lastError;
    EXPECT_TRUE (result["state"] == juce::var ("nested 20") && fresh.getUiState() == "nested 20" && result["version"] == juce::var ("0.1.0"))
        << "only the well-formed calls reached their functions, and the next calls are answered"
        << "\n    " << "the page got " + juce::JSON::toString (result, true) + "; the processor holds " + fresh.getUiState();
    EXPECT_TRUE (w.chip->getFile() == juce::File()) << "no drag file was offered"
        << "\n    " << w.chip->getFile().getFullPathName();
}

namespace
{
// The state letter of a process ('S', 'R', 'Z' for a zombie, ...), or 0 when there is none.
char processState (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (") ", false, false);
    return afterName.isNotEmpty() ? (char) afterName[0] : 0;
}

/** What this process holds that a closed window must have given back: its open descriptors,
    each with what it is, and its child processes, each with its state (a zombie's is Z). */
struct ProcessResources
{
    static ProcessResources now()
    {
        ProcessResources r;

        if (auto* dir = ::opendir ("/proc/self/fd"))
        {
            while (auto* entry = ::readdir (dir))
            {
                const auto fd = juce::String (entry->d_name);

                if (! fd.containsOnly ("0123456789") || fd.getIntValue() == ::dirfd (dir))
                    continue;

                char target[512] = {};
                const auto length = ::readlink (("/proc/self/fd/" + fd).toRawUTF8(), target, sizeof (target) - 1);
                r.descriptors.add (fd + " -> " + juce::String (target, (size_t) juce::jmax ((ssize_t) 0, length)));
            }

            ::closedir (dir);
        }

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (") ", false, false), " ", {});

            if (fields.size() > 1 && fields[1].getIntValue() == (int) ::getpid())
                r.children.add (entry.getFile().getFileName() + " " + fields[0] + " " + stat.fromFirstOccurrenceOf ("(", false, false)
                                                                                              .upToLastOccurrenceOf (")", false, false));
        }

        r.descriptors.sortNatural();
        r.children.sortNatural();
        return r;
    }

    juce::StringArray descriptors, children;
};

void expectSameResources (const ProcessResources& before, const ProcessResources& after)
{
    EXPECT_EQ (after.children.joinIntoString ("; "), before.children.joinIntoString ("; "))
        << "no process of the window is left, zombie or not";
    EXPECT_EQ (after.descriptors.joinIntoString ("\n"), before.descriptors.joinIntoString ("\n"))
        << "no descriptor of the window is left open";
}

/** Counts its ticks, ten a second: the host's UI thread handling its messages. */
struct TickCounter final : public juce::Timer
{
    TickCounter()             { startTimer (100); }
    ~TickCounter() override   { stopTimer(); }
    void timerCallback() override   { ++ticks; }

    int ticks = 0;
};

/** Opens windows whose web view helper stalls before it sends its window id, as one waiting out
    a D-Bus timeout does (see runWebViewChildIfAsked), until released; the helper writes its
    process id into a file first. */
class StallingHelper
{
public:
    StallingHelper()    { reset(); }
    ~StallingHelper()   { reset(); }

    std::unique_ptr<Window> open (VorlaAudioProcessor& processor)
    {
        ::setenv ("VORLA_TEST_STALLING_HELPER", marker.getFullPathName().toRawUTF8(), 1);
        auto w = std::make_unique<Window> (editorFor (processor));
        ::unsetenv ("VORLA_TEST_STALLING_HELPER");
        return w;
    }

    /** The helper's process id, once it has started (0 until then). */
    int pid() const     { return marker.loadFileAsString().trim().getIntValue(); }

    /** Whether the helper is there and has not been ended. */
    bool stalls() const { const auto state = processState (pid()); return state != 0 && state != 'Z'; }

    /** Lets the helper go on: it sends its window id then. */
    void release()      { releaseFile.create(); }

private:
    void reset()
    {
        marker.deleteFile();
        releaseFile.deleteFile();
    }

    const juce::File marker = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorla-stalled-helper.pid");
    const juce::File releaseFile = marker.getSiblingFile (marker.getFileName() + ".release");
};
} // namespace

// A helper that takes long to send its window id (a D-Bus timeout, a loaded machine; here it waits
// for the test, about 15 s): the window opens at once, the host goes on handling its messages all
// the while, and the page shows once the helper is ready. Closing the window then gives back
// every process and descriptor.
TEST_F (Bridge, AWindowWhoseHelperIsSlowOpensAtOnceAndShowsItsPageWhenTheHelperIsReady)
{
    const auto before = ProcessResources::now();
    {
        VorlaAudioProcessor fresh;
        StallingHelper helper;
        TickCounter timer;
        auto w = helper.open (fresh);

        ASSERT_TRUE (pumpUntil ([&] { return helper.pid() > 0; }, 30000)) << "the helper was started";
        EXPECT_TRUE (helper.stalls() && w->webView->getNumChildComponents() == 0)
            << "the window opened while its helper had not answered";

        // About 15 s by the host's own timer, which must keep firing while the helper stalls.
        const auto ticksBefore = timer.ticks;
        pumpUntil ([&] { return timer.ticks - ticksBefore >= 150 || ! helper.stalls(); }, 120000);
        EXPECT_TRUE (timer.ticks - ticksBefore >= 150 && helper.stalls() && w->webView->getNumChildComponents() == 0)
            << "the host's timer fired 150 times while the helper had not answered"
            << "\n    " << (timer.ticks - ticksBefore) << " tick(s), the helper " << (helper.stalls() ? "stalled" : "gone");

        helper.release();
        EXPECT_TRUE (w->waitForScreen ("library", 60000) == "library") << "the page shows once the helper is ready";
        w->waitFor ("return document.querySelectorAll('#songList .song-row').length;",
                    [] (const juce::var& rows) { return (int) rows > 0; }, 10000);
        saveScreenShot ("slow-helper");
    }
    expectSameResources (before, ProcessResources::now());
}

// A helper that never answers leaves the page area blank while the host goes on; closing the
// window ends the helper and gives back every process and descriptor. So does closing after the
// helper died before answering, which is reaped as soon as it dies. The next window opens as usual.
TEST_F (Bridge, AHelperThatNeverAnswersOrDiesFirstLeavesTheHostResponsiveAndClosesClean)
{
    for (const auto helperDies : { false, true })
    {
        SCOPED_TRACE (helperDies ? "the helper dies before it answers" : "the helper never answers");
        const auto before = ProcessResources::now();
        int pid = 0;
        {
            VorlaAudioProcessor fresh;
            StallingHelper helper;
            TickCounter timer;
            auto w = helper.open (fresh);

            ASSERT_TRUE (pumpUntil ([&] { return (pid = helper.pid()) > 0; }, 30000)) << "the helper was started";

            if (helperDies)
            {
                ::kill (pid, SIGKILL);
                EXPECT_TRUE (pumpUntil ([&] { return processState (pid) == 0; }, 30000))
                    << "the dead helper is reaped with the window still open (state " << processState (pid) << ")";
            }

            pumpUntil ([&] { return timer.ticks >= 20 || (! helperDies && ! helper.stalls()); }, 60000);
            EXPECT_TRUE (timer.ticks >= 20 && (helperDies || helper.stalls()))
                << "the host's timer keeps firing while the helper has not answered"
                << "\n    " << timer.ticks << " tick(s), the helper " << (helper.stalls() ? "stalled" : "gone");
            EXPECT_EQ (w->webView->getNumChildComponents(), 0) << "the page area stays blank (nothing is embedded)";

            w->editor->setSize (800, 500);
            pumpFor (200);

            if (! helperDies)
                saveScreenShot ("stalled-helper");
        }
        EXPECT_EQ (processState (pid), 0) << "the helper is gone once the window is closed";
        expectSameResources (before, ProcessResources::now());
    }

    VorlaAudioProcessor fresh;
    Window next (editorFor (fresh));
    EXPECT_TRUE (next.waitForScreen ("library", 30000) == "library") << "the next window opens its page as usual";
}

// Text outside ASCII, both ways through the bridge (a song id, a drag path in a user folder
// with accents); the script itself is ASCII. Last, because a bridge that garbles such text
// may not answer anything afterwards. In a window with no song open, where the page itself
// never saves a UI state that could land between the test's write and its read.
TEST_F (Bridge, TextOutsideAsciiCrossesTheBridgeUnchangedBothWays)
{
    VorlaAudioProcessor fresh;
    Window w (editorFor (fresh));
    EXPECT_TRUE (w.waitForScreen ("library", 30000) == "library") << "a new instance opens on the library";

    const auto text = juce::String::fromUTF8 ("{\"songId\":\"\xc3\xa9t\xc3\xa9 \xc2\xb7 \xe2\x99\xaa\"}");
    w.evaluate ("window.__roundTrip = null;"
                "import('./juce/index.js').then(async (juce) => {"
                "  await juce.getNativeFunction('setUiState')('{\"songId\":\"\\u00e9t\\u00e9 \\u00b7 \\u266a\"}');"
                "  window.__roundTrip = { back: await juce.getNativeFunction('getUiState')() };"
                "}).catch((e) => { window.__roundTrip = { error: String(e) }; });"
                "return true;");
    const auto roundTrip = w.waitFor ("return window.__roundTrip;", [] (const juce::var& v) { return v.isObject(); }, 10000);
    EXPECT_TRUE (fresh.getUiState() == text && roundTrip["back"].toString() == text)
        << "text outside ASCII crosses the bridge unchanged both ways"
        << "\n    " << "stored " + fresh.getUiState() + ", page got " + juce::JSON::toString (roundTrip) + " " + w.lastError;
}

//==============================================================================
int main (int argc, char* argv[])
{
    if (const auto childExitCode = runWebViewChildIfAsked (argc, argv))
        return *childExitCode;

    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (juce::CharPointer_UTF8 (argv[i + 1]));

        if (key == "--api-base")          options.apiBase = value;
        else if (key == "--code")         options.code = value;
        else if (key == "--token")        options.token = value;
        else if (key == "--song-id")      options.songId = value;
        else if (key == "--song-title")   options.songTitle = value;
        else if (key == "--region-song-title")  options.regionSongTitle = value;
        else if (key == "--take-song-titles")   options.takeSongTitles = juce::StringArray::fromTokens (value, "|", {});
        else if (key == "--long-song-title")    options.longSongTitle = value;
        else if (key == "--slow-song")
        {
            const auto parts = juce::StringArray::fromTokens (value, "|", {});
            options.slowSongTitle = parts[0];
            options.slowSongPieces = parts[1].getIntValue();
            options.slowSongNotes = parts[2].getIntValue();
        }
    }

    ::testing::AddGlobalTestEnvironment (new TemporaryUserFolders());

    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
