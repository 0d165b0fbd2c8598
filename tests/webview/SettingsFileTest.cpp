// Damaged and hostile settings files in the real editor: for each one, the program writes the file,
// opens the real editor on a fresh processor in a window (under Xvfb), as a host does, and checks
// that the window opens on the sign-in screen with no token, that the page answers, and that the
// file is left exactly as it was once the window has closed. Each of these files made JUCE's XML
// parser hang or overflow its stack as the window opened, freezing or crashing the host. Start it
// through run-settings.mjs, which provides the temporary user folders.

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/Settings.h"
#include "plugin/VorlaAudioProcessor.h"
#include "TemporaryUserFolders.h"
#include "WebViewHarness.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorla;

namespace
{
using namespace vorla::webview;

std::string repeated (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// A DTD of ten entities, each ten references to the one before: 10^9 copies of the first one.
std::string exponentialEntities()
{
    std::string dtd = "<!DOCTYPE PROPERTIES [\n<!ENTITY l0 \"lol\">\n";

    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY l" + std::to_string (i) + " \"" + repeated ("&l" + std::to_string (i - 1) + ";", 10) + "\">\n";

    return dtd + "]>";
}

struct HostileFile
{
    const char* name;
    std::string bytes;
};

const HostileFile hostileFiles[] = {
    { "an entity with a ';' before a bare '&' (the parser went round for ever)",
      R"(<!DOCTYPE PROPERTIES [<!ENTITY e "ab;&">]><PROPERTIES><VALUE name="api_token" val="&e;"/></PROPERTIES>)" },
    { "a self-referencing entity (the stack overflowed)",
      R"(<!DOCTYPE PROPERTIES [<!ENTITY e "&e;">]><PROPERTIES><VALUE name="api_token">&e;</VALUE></PROPERTIES>)" },
    { "exponential entities",
      exponentialEntities() + R"(<PROPERTIES><VALUE name="api_token" val="&l9;"/></PROPERTIES>)" },
    { "a harmless DTD before a token",
      R"(<!DOCTYPE PROPERTIES><PROPERTIES><VALUE name="api_token" val="tok_behind_a_dtd"/></PROPERTIES>)" },
    { "100,000 nested elements (the stack overflowed)",
      "<PROPERTIES><VALUE name=\"api_token\">" + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</VALUE></PROPERTIES>" },
};

} // namespace

TEST (SettingsFile, AHostileFileOpensTheWindowOnTheSignInScreenAndStaysAsItWas)
{
    const auto file = settingsFileLocation();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    for (const auto& hostile : hostileFiles)
    {
        SCOPED_TRACE (hostile.name);
        ASSERT_TRUE (file.replaceWithData (hostile.bytes.data(), hostile.bytes.size()));

        {
            VorlaAudioProcessor processor;
            Window w (processor);

            EXPECT_EQ (w.waitForScreen ("login", 30000), "login") << "the window opens on the sign-in screen";

            // The page asks the native side for the token and gets none; the bridge still answers.
            w.evaluate ("window.__token = null;"
                        "import('./juce/index.js').then(async (juce) => {"
                        "  window.__token = { token: await juce.getNativeFunction('getAuthToken')() };"
                        "});"
                        "return true;");
            const auto answer = w.waitFor ("return window.__token;", [] (const juce::var& v) { return v.isObject(); }, 10000);
            EXPECT_TRUE (answer.isObject() && answer["token"] == juce::var (juce::String()))
                << "getAuthToken answers the empty text\n    " << juce::JSON::toString (answer) << " " << w.lastError;
        }

        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == juce::MemoryBlock (hostile.bytes.data(), hostile.bytes.size()))
            << "the file is left as it was (" << after.getSize() << " bytes, was " << hostile.bytes.size() << ")";
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "nothing is left beside it";
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    if (const auto childExitCode = runWebViewChildIfAsked (argc, argv))
        return *childExitCode;

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new TemporaryUserFolders());

    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
