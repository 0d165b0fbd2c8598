/*
 * Exercises the native functions that the web page calls over the browser bridge. Each function
 * comes from a NativeFunctions factory bound to the object it works on: settings, the processor, a
 * drag chip with its window folder, or a browser launcher. `call` runs a function synchronously
 * and collects every completion, so each test can require exactly one answer before the function
 * returns. PageFunctions bundles the seven functions under their page-visible names as
 * WebBrowserComponent options. ScopedUserFolders and ScopedEnvironment move settings files, drag
 * folders and PATH into temporary places for the length of a test.
 */
#include <gtest/gtest.h>

#include "TestFolders.h"
#include "tests/support/ScopedEnvironment.h"

#include "editor/DragChip.h"
#include "editor/DragFileCleanup.h"
#include "editor/NativeFunctions.h"
#include "editor/Settings.h"
#include "editor/WindowDragFolder.h"
#include "plugin/VorlaAudioProcessor.h"

using namespace vorla;

namespace
{
using vorla::test::ScopedUserFolders;

using Args = juce::Array<juce::var>;

// Calls a native function and collects every completion it makes before returning.
std::vector<juce::var> call (const NativeFunctions::Function& function, const Args& args = {})
{
    // Answers are kept in the order they arrive, so a function that completes zero times or more
    // than once shows up in the vector's size, which answerOf checks.
    std::vector<juce::var> answers;
    // The completion captures the vector by reference, so only completions made before this call
    // returns are counted.
    function (args, [&answers] (juce::var result) { answers.push_back (result); });
    return answers;
}

// The one answer of a call; fails the test unless there was exactly one.
juce::var answerOf (const NativeFunctions::Function& function, const Args& args = {})
{
    const auto answers = call (function, args);
    EXPECT_EQ (answers.size(), 1u) << "a native function must complete exactly once, before it returns";
    // When there is no answer the test has already failed on the size check. Returning a
    // recognisable string keeps the caller from reading an empty vector and makes the failure
    // readable.
    return answers.empty() ? juce::var ("<no answer>") : answers.front();
}

// Only a real bool true passes; a number 1 or the text "true" fails, so the functions must answer
// with a bool.
bool isTrue (const juce::var& v)   { return v.isBool() && (bool) v; }

// A browser launch that records what would have opened.
struct RecordingLauncher
{
    // The launcher captures this, so the RecordingLauncher must outlive every function built from
    // it; each test keeps it on the stack for the whole test.
    NativeFunctions::BrowserLauncher get()
    {
        // toString (true) keeps query parameters, so "?y=1" in the openExternal rows is part of
        // what is recorded and compared.
        return [this] (const juce::URL& url) { opened.add (url.toString (true)); };
    }

    juce::StringArray opened;
};
} // namespace

//==============================================================================
TEST (NativeGetPluginInfo, AnswersANewRecordOfVersionApiBaseAndProviderRoot)
{
    // A default Outside carries the built-in service root; the next test pins its value.
    const auto getPluginInfo = NativeFunctions::getPluginInfo (NativeFunctions::Outside{}.apiBase);

    // The arguments are ignored: no arguments and three arguments of mixed types must give the
    // same record.
    for (const auto& args : { Args {}, Args { "x", 1, juce::var() } })
    {
        const auto info = answerOf (getPluginInfo, args);
        auto* object = info.getDynamicObject();
        ASSERT_NE (object, nullptr);

        const auto& props = object->getProperties();
        // Names are read by index, so the property order (version, apiBase, providerRoot) is
        // checked as well as the keys.
        ASSERT_EQ (props.size(), 3);
        EXPECT_EQ (props.getName (0).toString(), "version");
        EXPECT_EQ (props.getName (1).toString(), "apiBase");
        EXPECT_EQ (props.getName (2).toString(), "providerRoot");
        EXPECT_EQ (info["version"], juce::var ("0.1.0"));
        EXPECT_EQ (info["apiBase"], juce::var ("https://vorla.app"));
        // providerRoot is JUCE's resource provider root, so the page can build addresses for
        // resources the plugin serves.
        EXPECT_EQ (info["providerRoot"], juce::var (juce::WebBrowserComponent::getResourceProviderRoot()));
    }

    // Two calls: two records, equal in content.
    const auto first = answerOf (getPluginInfo);
    const auto second = answerOf (getPluginInfo);
    // Different DynamicObject pointers show that each call builds a new record rather than
    // returning a shared one.
    EXPECT_NE (first.getDynamicObject(), second.getDynamicObject());
    EXPECT_EQ (juce::JSON::toString (first), juce::JSON::toString (second));
}

TEST (NativeGetPluginInfo, TheApiBaseCanBePointedAtATestService)
{
    // The root given to the factory comes back verbatim as apiBase, with its scheme, host and
    // port.
    EXPECT_EQ (answerOf (NativeFunctions::getPluginInfo ("http://127.0.0.1:4321"))["apiBase"], juce::var ("http://127.0.0.1:4321"));

    // The built-in root is the default of what the functions reach.
    EXPECT_EQ (NativeFunctions::Outside{}.apiBase, "https://vorla.app");
}

//==============================================================================
TEST (PageFunctions, RegistersTheSevenFunctionsWithWhatTheyReach)
{
    // Points the settings and drag folders at temporary ones for this test, so the real user's
    // files are never touched.
    ScopedUserFolders folders;
    const auto settings = createSettings();
    DragChip chip;
    WindowDragFolder dragFolder (folders.dragFolder());
    VorlaAudioProcessor processor;
    RecordingLauncher launcher;

    // The braced pair fills the outside-world record: the service root first, then the browser
    // launcher.
    PageFunctions functions (*settings, chip, dragFolder, processor, { "http://127.0.0.1:4321", launcher.get() });
    // withOptionsFrom copies in the functions PageFunctions registers; the map of native functions
    // read back is what the page would see.
    const auto options = juce::WebBrowserComponent::Options{}.withOptionsFrom (functions);
    const auto& registered = options.getNativeFunctions();

    juce::StringArray names;
    for (const auto& [name, function] : registered)
        names.add (name.toString());
    // Sorting makes the comparison independent of the map's order.
    names.sort (false);

    EXPECT_EQ (names, juce::StringArray ({ "getAuthToken", "getPluginInfo", "getUiState", "openExternal",
                                           "saveDragMidi", "setAuthToken", "setUiState" }));

    // Each reaches the service root and the browser given here, and the settings, chip and processor.
    EXPECT_EQ (answerOf (registered.at ("getPluginInfo"))["apiBase"], juce::var ("http://127.0.0.1:4321"));
    // The test only passes if openExternal is wired to the launcher given here: the opened address
    // must appear in this launcher's record.
    EXPECT_TRUE (isTrue (answerOf (registered.at ("openExternal"), { "https://vorla.app/songs/abc" })));
    EXPECT_EQ (launcher.opened, juce::StringArray ("https://vorla.app/songs/abc"));
    // The order matters from here on: each set is followed by its get, which proves both reach the
    // same settings or processor.
    EXPECT_TRUE (isTrue (answerOf (registered.at ("setAuthToken"), { "tok_1" })));
    EXPECT_EQ (answerOf (registered.at ("getAuthToken")), juce::var ("tok_1"));
    EXPECT_TRUE (isTrue (answerOf (registered.at ("setUiState"), { "{}" })));
    EXPECT_EQ (answerOf (registered.at ("getUiState")), juce::var ("{}"));
    // saveDragMidi answers the written file's path as text; the next check shows it also put the
    // file on this chip, inside this window's folder.
    EXPECT_TRUE (answerOf (registered.at ("saveDragMidi"), { "TVRoZA==", "Song.mid" }).isString());
    EXPECT_EQ (chip.getFile(), dragFolder.getFolder().getChildFile ("Song.mid"));
}

//==============================================================================
TEST (NativeAuthToken, GetAnswersTheStoredTokenOrEmptyTextNeverNull)
{
    ScopedUserFolders folders;
    const auto settings = createSettings();
    // The function is built before any token is stored. The later answer of "tok_1" shows it reads
    // the settings at call time, not when it is built.
    const auto getAuthToken = NativeFunctions::getAuthToken (*settings);

    // With no token stored, the answer is an empty string, not void, so the page never receives
    // null.
    const auto none = answerOf (getAuthToken, { "ignored" });
    EXPECT_TRUE (none.isString());
    EXPECT_EQ (none.toString(), "");

    storeToken (*settings, "tok_1");
    EXPECT_EQ (answerOf (getAuthToken), juce::var ("tok_1"));
}

TEST (NativeAuthToken, SetStoresTheFirstArgumentAndWritesTheFileAtOnce)
{
    ScopedUserFolders folders;
    const auto settings = createSettings();
    const auto setAuthToken = NativeFunctions::setAuthToken (*settings);

    // Only the first argument is stored; "tok_2" must appear neither in the settings nor in the
    // file.
    EXPECT_TRUE (isTrue (answerOf (setAuthToken, { "tok_1", "tok_2" })));
    EXPECT_EQ (loadToken (*settings), "tok_1");
    // The file is read straight from disk with no explicit save in between, so the write must
    // happen inside setAuthToken.
    EXPECT_TRUE (folders.settingsFile().loadFileAsString().contains ("tok_1"));
    EXPECT_FALSE (folders.settingsFile().loadFileAsString().contains ("tok_2"));
}

TEST (NativeAuthToken, EmptyNullOrMissingTokenSignsOut)
{
    ScopedUserFolders folders;

    // Covers an empty string, a void value, no argument, and an empty string with an extra
    // argument. Each must sign out the same way.
    for (const auto& args : { Args { "" }, Args { juce::var() }, Args {}, Args { "", "extra" } })
    {
        // Fresh settings each round are read from the same folders, and a token is stored first,
        // so every shape has something to remove.
        const auto settings = createSettings();
        storeToken (*settings, "tok");

        EXPECT_TRUE (isTrue (answerOf (NativeFunctions::setAuthToken (*settings), args)));
        EXPECT_EQ (loadToken (*settings), "");
        // Signing out removes the api_token key from the file rather than storing it with an empty
        // value.
        EXPECT_FALSE (folders.settingsFile().loadFileAsString().contains ("api_token"));
    }
}

//==============================================================================
TEST (NativeUiState, GetAndSetCarryTheTextVerbatim)
{
    VorlaAudioProcessor processor;
    const auto getUiState = NativeFunctions::getUiState (processor);
    const auto setUiState = NativeFunctions::setUiState (processor);

    // A new processor's UI state is empty text, not void, and extra arguments to getUiState are
    // ignored.
    const auto initial = answerOf (getUiState, { "ignored" });
    EXPECT_TRUE (initial.isString());
    EXPECT_EQ (initial.toString(), "");

    const juce::String record (R"({"songId":"s1","opts":{"hands":"R","split":false,"transpose":-3},"t0":1.5,"t1":3})");
    // Text that is not JSON, containing a non-ASCII character and an unclosed quote, shows that
    // the state is stored as given and never parsed.
    const juce::String notJson = juce::String::fromUTF8 ("{not json \xe2\x99\xaa \"");

    struct Case { Args args; juce::String stored; };
    // Rows alternate between storing the record and clearing it, so each clearing row (empty,
    // void, missing) has a non-empty state to remove. Extra arguments are dropped.
    const Case cases[] =
    {
        { { record },              record },
        { { notJson },             notJson },
        { { record, "extra", 3 },  record },
        { { "" },                  "" },
        { { record },              record },
        { { juce::var() },         "" },
        { { record },              record },
        { {},                      "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (isTrue (answerOf (setUiState, c.args)));
        // The processor's own getter and the page's getUiState must agree after every set.
        EXPECT_EQ (processor.getUiState(), c.stored);
        EXPECT_EQ (answerOf (getUiState), juce::var (c.stored));
    }
}

TEST (NativeUiState, GetAnswersAStateRestoredFromTheProject)
{
    VorlaAudioProcessor processor;
    const char chunk[] = "{\"songId\":\"abc\"}";
    // sizeof includes the literal's terminating zero, so this chunk has the shape
    // getStateInformation writes: the text plus one zero byte.
    processor.setStateInformation (chunk, (int) sizeof (chunk));

    EXPECT_EQ (answerOf (NativeFunctions::getUiState (processor)), juce::var ("{\"songId\":\"abc\"}"));
}

//==============================================================================
TEST (NativeOpenExternal, OpensOnlyLowerCaseHttpAndHttpsAddresses)
{
    RecordingLauncher launcher;
    const auto openExternal = NativeFunctions::openExternal (launcher.get());

    struct Case { Args args; bool opens; };
    const Case cases[] =
    {
        { { "https://vorla.app/songs/abc" },          true },
        { { "http://example.com/x?y=1" },             true },
        { { "https://vorla.app/a", "http://b.c" },    true },     // only the first argument counts
        { { "HTTPS://vorla.app" },                    false },
        { { "Https://vorla.app" },                    false },
        { { "hTTp://vorla.app" },                     false },
        { { "https:vorla.app" },                      false },
        { { "https:/vorla.app" },                     false },
        { { "mailto:someone@example.com" },           false },
        { { "someone@example.com" },                  false },
        { { "file:///etc/passwd" },                   false },
        { { "javascript:alert(1)" },                  false },
        { { "javascript://%0Aalert(1)" },             false },
        { { "vbscript://x" },                         false },
        { { "data://text/html,<b>x</b>" },            false },
        { { "smb://host/share/x.exe" },               false },
        { { "https+x://vorla.app" },                  false },
        { { "ftp://example.com" },                    false },
        { { "xhttps://vorla.app" },                   false },
        { { " https://vorla.app" },                   false },
        { { "" },                                     false },
        { { juce::var() },                            false },
        { {},                                         false },
    };

    for (const auto& c : cases)
    {
        // The first argument's text, or a label when there is none, names the row in failure
        // output and is the address a row that opens must record.
        const auto text = c.args.isEmpty() ? juce::String ("<no argument>") : c.args[0].toString();
        SCOPED_TRACE (text.toStdString());

        launcher.opened.clear();
        // The answer is true whether the address opened or was refused, so the page cannot tell
        // the two apart; only the launcher's record can.
        EXPECT_TRUE (isTrue (answerOf (openExternal, c.args)));

        // A row written with "://" must reach the scheme check: JUCE finds a scheme only there.
        if (text.contains ("://") && ! text.startsWith (" "))
        {
            // This confirms that JUCE parses a scheme for every "://" row, so those rows are
            // refused by the scheme check itself, not by a failed parse. The leading-space row is
            // left out.
            EXPECT_TRUE (juce::URL (text).getScheme().isNotEmpty());
        }

        if (c.opens)
            EXPECT_EQ (launcher.opened, juce::StringArray (text));
        else
            EXPECT_TRUE (launcher.opened.isEmpty());
    }
}

TEST (NativeOpenExternal, TheAddressReachesTheBrowserAsOneArgumentAndNeverAsShellCode)
{
    // A stand-in xdg-open first on PATH records the arguments it gets.
    const juce::TemporaryFile binFolder;
    const auto bin = binFolder.getFile();
    ASSERT_TRUE (bin.createDirectory());
    const auto record = bin.getChildFile ("arguments");
    const auto marker = bin.getChildFile ("injected");
    const auto fake = bin.getChildFile ("xdg-open");
    // The script writes the argument count, then each argument, each followed by "|". It writes to
    // a .tmp file and then renames it, so the record appears only once it is complete.
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".tmp\"\n"
                                       "mv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                       false, false, "\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));

    vorla::test::ScopedEnvironment environment;
    // The temporary folder is put first on PATH, so this script is found before any other
    // xdg-open.
    environment.set ("PATH", bin.getFullPathName() + ":" + juce::String (::getenv ("PATH")));

    const auto m = marker.getFullPathName();
    // Each address contains a quote, a $( ), a backtick, or an apostrophe with an ampersand. If
    // the address went through a shell, one of these would create the marker file or split the
    // argument.
    const juce::String addresses[] =
    {
        "https://vorla.app/songs/a\";touch \"" + m + "\";\"",
        "https://vorla.app/songs/$(touch " + m + ")",
        "https://vorla.app/songs/`touch " + m + "`",
        "https://vorla.app/songs/it's here & there",
    };

    for (const auto& address : addresses)
    {
        SCOPED_TRACE (address.toStdString());
        record.deleteFile();

        platform::openInDefaultBrowser (juce::URL (address));

        // xdg-open runs in the background; wait for its record (not for a fixed time).
        for (int i = 0; i < 1000 && ! record.existsAsFile(); ++i)
            juce::Thread::sleep (10);

        // "1|" means exactly one argument. That argument must equal JUCE's own text for the URL,
        // so JUCE's escaping is allowed but nothing else.
        EXPECT_EQ (record.loadFileAsString(), "1|" + juce::URL (address).toString (true) + "|");
        // The marker's absence shows that none of the embedded touch commands ran.
        EXPECT_FALSE (marker.exists());
    }
}

//==============================================================================
TEST (NativeSaveDragMidi, WritesIntoTheWindowsOwnFolderInTheUsersDragFolderAndOffersTheFileOnTheChip)
{
    ScopedUserFolders folders;
    DragChip chip;
    WindowDragFolder window (folders.dragFolder());
    const auto saveDragMidi = NativeFunctions::saveDragMidi (chip, window);

    const auto bytes = juce::String ("MThd");
    // Encodes exactly the four bytes of the text, with no terminator, so the file's contents can
    // be compared as text.
    const auto base64 = juce::Base64::toBase64 (bytes.toRawUTF8(), 4);

    // The third argument is ignored. A name with spaces, a plus sign and dashes is kept exactly as
    // given.
    const auto path = answerOf (saveDragMidi, { base64, "Etude - R +2 0m05s-0m10s.mid", "extra" });
    ASSERT_TRUE (path.isString());

    const juce::File written (path.toString());
    EXPECT_EQ (written.getFileName(), "Etude - R +2 0m05s-0m10s.mid");
    EXPECT_EQ (written.getParentDirectory(), window.getFolder());
    EXPECT_EQ (written.getParentDirectory().getParentDirectory(), folders.dragFolder());
    // The parent is a folder of its own, named as WindowDragFolder names window folders, one level
    // below the user's drag folder.
    EXPECT_TRUE (WindowDragFolder::isWindowFolderName (written.getParentDirectory().getFileName()));
    EXPECT_EQ (written.loadFileAsString(), "MThd");
    EXPECT_EQ (chip.getFile(), written);
}

// Two windows open at once (two instances in one host), whose pages name their files alike, as
// different songs often do: each chip offers the bytes of its own page, whichever wrote last.
TEST (NativeSaveDragMidi, WindowsWhoseFilesShareANameEachOfferTheirOwnBytes)
{
    ScopedUserFolders folders;
    DragChip chipA, chipB;
    // Both windows share one drag folder but get separate window folders, so equal file names do
    // not collide.
    WindowDragFolder windowA (folders.dragFolder()), windowB (folders.dragFolder());
    const auto saveA = NativeFunctions::saveDragMidi (chipA, windowA);
    const auto saveB = NativeFunctions::saveDragMidi (chipB, windowB);

    EXPECT_TRUE (answerOf (saveA, { "U29uZyBB", "vorla.mid" }).isString());   // "Song A"
    EXPECT_TRUE (answerOf (saveB, { "U29uZyBC", "vorla.mid" }).isString());   // "Song B"
    EXPECT_EQ (chipA.getFile().loadFileAsString(), "Song A");
    EXPECT_EQ (chipB.getFile().loadFileAsString(), "Song B");

    EXPECT_TRUE (answerOf (saveA, { "U29uZyBBIGFnYWlu", "vorla.mid" }).isString());   // "Song A again"
    EXPECT_EQ (chipA.getFile().loadFileAsString(), "Song A again");
    EXPECT_EQ (chipB.getFile().loadFileAsString(), "Song B");
    // The label is the file name without its extension, so both chips look the same while holding
    // different files.
    EXPECT_EQ (chipA.getLabel(), "vorla");
    EXPECT_EQ (chipB.getLabel(), "vorla");
    EXPECT_EQ (chipA.getFile().getFileName(), chipB.getFile().getFileName());

    // Another window's opening cleans the drag folder: however old their files, the folders of
    // open windows stay.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (3);
    for (const auto* file : { &chipA.getFile(), &chipB.getFile() })
    {
        ASSERT_TRUE (file->setLastModificationTime (longAgo));
        // Both the file's and its folder's times are set back, so neither one can keep the files
        // by looking recent.
        ASSERT_TRUE (file->getParentDirectory().setLastModificationTime (longAgo));
    }

    // Both WindowDragFolder objects are still alive here, which is what marks their folders as
    // belonging to open windows.
    cleanupOldDragFiles (folders.dragFolder());
    EXPECT_EQ (chipA.getFile().loadFileAsString(), "Song A again");
    EXPECT_EQ (chipB.getFile().loadFileAsString(), "Song B");
}

TEST (NativeSaveDragMidi, AnswersNullOnceWithoutBothArguments)
{
    ScopedUserFolders folders;
    DragChip chip;
    WindowDragFolder window (folders.dragFolder());
    const auto saveDragMidi = NativeFunctions::saveDragMidi (chip, window);

    // No arguments, and the data without a name, are the two shapes that lack one of the two
    // arguments.
    for (const auto& args : { Args {}, Args { "TVRoZA==" } })
    {
        EXPECT_TRUE (answerOf (saveDragMidi, args).isVoid());
        // After a refused call the chip still holds no file.
        EXPECT_EQ (chip.getFile(), juce::File());
    }
}
