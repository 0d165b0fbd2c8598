#include <gtest/gtest.h>

#include <sys/stat.h>

#include "editor/Settings.h"
#include "TestFolders.h"
#include "tests/support/MessagePump.h"

using namespace vorla;

namespace
{
// Every per-user folder in a fresh temporary folder for the life of a test, and where the
// settings file lies in it.
struct ScopedConfigHome : vorla::test::ScopedUserFolders
{
    ScopedConfigHome() : ScopedUserFolders ("vorla-settings-") {}

    juce::File configHome() const     { return root.getChildFile ("config"); }
    juce::File folder() const         { return configHome().getChildFile ("Vorla"); }
    juce::File file() const           { return folder().getChildFile ("Vorla.settings"); }
};

// The keys and values of a settings file as written on disk; empty when it is not a settings file.
std::map<juce::String, juce::String> valuesOnDisk (const juce::File& file)
{
    std::map<juce::String, juce::String> values;

    if (auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES"))
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");

    return values;
}

void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values)
{
    juce::XmlElement xml ("PROPERTIES");

    for (const auto& [key, value] : values)
    {
        auto* e = xml.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }

    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (xml.writeTo (file));
}

std::string repeated (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// A DTD of ten entities, each ten references to the one before: 10^9 copies of the first one.
std::string billionLaughs (const std::string& root)
{
    std::string dtd = "<!DOCTYPE " + root + " [\n<!ENTITY l0 \"lol\">\n";

    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY l" + std::to_string (i) + " \"" + repeated ("&l" + std::to_string (i - 1) + ";", 10) + "\">\n";

    return dtd + "]>";
}

int permissionsOf (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

constexpr auto tokenKey = "api_token";
} // namespace

//==============================================================================
TEST (Settings, LivesInTheUsersConfigFolder)
{
    ScopedConfigHome home;
    EXPECT_EQ (settingsFileLocation(), home.file());

    const auto settings = createSettings();
    storeToken (*settings, "tok");
    EXPECT_TRUE (home.file().existsAsFile());

    // Without XDG_CONFIG_HOME it is ~/.config, as JUCE's application-data folder on Linux.
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (settingsFileLocation(), home.root.getChildFile (".config/Vorla/Vorla.settings"));
}

TEST (Settings, FirstSignInCreatesAnOwnerOnlyFolderAndFile)
{
    ScopedConfigHome home;
    const auto settings = createSettings();
    EXPECT_EQ (loadToken (*settings), "");
    EXPECT_FALSE (home.folder().exists()) << "opening the settings creates nothing";

    storeToken (*settings, "tok_abc");

    ASSERT_TRUE (home.file().existsAsFile());
    EXPECT_EQ (valuesOnDisk (home.file()), (std::map<juce::String, juce::String> { { tokenKey, "tok_abc" } }));
    EXPECT_EQ (permissionsOf (home.folder()), 0700);
    EXPECT_EQ (permissionsOf (home.file()), 0600);
    EXPECT_EQ (loadToken (*settings), "tok_abc");
    EXPECT_FALSE (settings->needsToBeSaved());

    // A second window reads what the first one stored.
    EXPECT_EQ (loadToken (*createSettings()), "tok_abc");
}

TEST (Settings, EveryWriteKeepsTheFileOwnerOnlyAndTightensAnOpenFolder)
{
    ScopedConfigHome home;
    writeSettingsFile (home.file(), { { tokenKey, "old" } });
    ::chmod (home.folder().getFullPathName().toRawUTF8(), 0755);
    ::chmod (home.file().getFullPathName().toRawUTF8(), 0644);

    const auto settings = createSettings();
    storeToken (*settings, "new");

    EXPECT_EQ (valuesOnDisk (home.file()).at (tokenKey), "new");
    EXPECT_EQ (permissionsOf (home.folder()), 0700);
    EXPECT_EQ (permissionsOf (home.file()), 0600);

    storeToken (*settings, {});
    EXPECT_EQ (permissionsOf (home.file()), 0600);
}

TEST (Settings, WritesOnlyWhenSomethingChanged)
{
    ScopedConfigHome home;
    const auto settings = createSettings();

    // No token stored and nothing pending: signing out writes nothing.
    storeToken (*settings, {});
    EXPECT_FALSE (home.file().exists());

    storeToken (*settings, "tok");
    ASSERT_TRUE (home.file().deleteFile());

    // The same token again: the set does not change, so nothing is written.
    storeToken (*settings, "tok");
    EXPECT_FALSE (home.file().exists());

    storeToken (*settings, "other");
    EXPECT_TRUE (home.file().existsAsFile());
}

TEST (Settings, SignOutRemovesTheKeyAndKeepsEveryOtherKey)
{
    ScopedConfigHome home;
    writeSettingsFile (home.file(), { { tokenKey, "t0" }, { "theme", "dark" }, { "API_TOKEN", "not mine" } });

    const auto settings = createSettings();
    EXPECT_EQ (loadToken (*settings), "t0");

    storeToken (*settings, "t1");
    EXPECT_EQ (valuesOnDisk (home.file()),
               (std::map<juce::String, juce::String> { { tokenKey, "t1" }, { "theme", "dark" }, { "API_TOKEN", "not mine" } }));

    storeToken (*settings, {});
    EXPECT_EQ (loadToken (*settings), "");
    EXPECT_EQ (valuesOnDisk (home.file()),
               (std::map<juce::String, juce::String> { { "theme", "dark" }, { "API_TOKEN", "not mine" } }));

    // A newly opened window is signed out too.
    EXPECT_EQ (loadToken (*createSettings()), "");
}

TEST (Settings, AKeyDifferingOnlyInCaseIsNotTheToken)
{
    ScopedConfigHome home;
    writeSettingsFile (home.file(), { { "Api_Token", "tok" }, { "API_TOKEN", "tok" } });
    EXPECT_EQ (loadToken (*createSettings()), "");
}

TEST (Settings, NoDelayedSecondWriteAfterAStore)
{
    ScopedConfigHome home;
    const auto settings = createSettings();

    storeToken (*settings, "tok");
    ASSERT_TRUE (home.file().deleteFile());

    // The change started JUCE's 3000 ms save timer; the immediate write must have stopped it.
    vorla::test::pumpFor (3500);
    EXPECT_FALSE (home.file().exists());
    EXPECT_FALSE (settings->needsToBeSaved());
}

TEST (Settings, AnUnreadableFileLoadsEmptyAndIsReplacedOnTheNextSave)
{
    const auto valueElements = [] (int levels)   // a token stored as elements this deep below VALUE
    {
        return "<PROPERTIES><VALUE name=\"api_token\">" + repeated ("<a>", levels) + repeated ("</a>", levels)
                 + "</VALUE></PROPERTIES>";
    };

    const std::string files[] = {
        // Cut short; not UTF-8 (JUCE's parser read past the end of such text: found by the
        // settings fuzzer); JUCE's binary layout, which holds zero bytes and is never written here.
        "<PROPERTIES><VALUE name=\"api_token\" val=\"half",
        "<PROPERTIES><VALUE name=\"api_token\" val=\"\xe9\xe9\xe9\"/></PROPERTIES>\xf0",
        std::string ("PROP\x01\0\0\0api_token\0tok\0", 22),
        // A DTD, which nothing writes into a settings file, however harmless; an entity that made
        // JUCE's parser go round for ever, one that refers to itself and ones that multiply.
        "<!DOCTYPE PROPERTIES><PROPERTIES><VALUE name=\"api_token\" val=\"tok\"/></PROPERTIES>",
        "<!DOCTYPE PROPERTIES [<!ENTITY e \"ab;&\">]><PROPERTIES><VALUE name=\"api_token\" val=\"&e;\"/></PROPERTIES>",
        "<!DOCTYPE PROPERTIES [<!ENTITY e \"&e;\">]><PROPERTIES><VALUE name=\"api_token\">&e;</VALUE></PROPERTIES>",
        billionLaughs ("PROPERTIES") + "<PROPERTIES><VALUE name=\"api_token\" val=\"&l9;\"/></PROPERTIES>",
        // Nesting deeper than the layout: far deeper (it overflowed the stack), and just deeper.
        valueElements (100000),
        valueElements (31),
        // A value stored as elements that JUCE cannot write on one line as it reads the value:
        // an element after text, with elements inside (a null pointer read: found by the fuzzer).
        "<PROPERTIES><VALUE name=\"api_token\"><a>x<b><c/></b></a></VALUE></PROPERTIES>",
    };

    for (const auto& bytes : files)
    {
        ScopedConfigHome home;
        home.folder().createDirectory();
        ASSERT_TRUE (home.file().replaceWithData (bytes.data(), bytes.size()));

        {
            const auto settings = createSettings();
            EXPECT_EQ (loadToken (*settings), "");
        }

        juce::MemoryBlock after;
        ASSERT_TRUE (home.file().loadFileAsData (after));
        EXPECT_EQ (after, juce::MemoryBlock (bytes.data(), bytes.size())) << "reading leaves the file as it was";
        EXPECT_EQ (home.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 1);

        const auto settings = createSettings();
        storeToken (*settings, "fresh");
        EXPECT_EQ (valuesOnDisk (home.file()), (std::map<juce::String, juce::String> { { tokenKey, "fresh" } }));
    }
}

TEST (Settings, AProcessingInstructionInsideTextIsSkipped)
{
    // Found by the settings fuzzer: JUCE's XML parser went round for ever on an instruction
    // between two runs of text, and the host froze as the window opened. Such a file is well
    // formed; what it holds is read.
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<PROPERTIES> a<?x?>b <VALUE name=\"api_token\" val=\"tok\"/></PROPERTIES>\n";

    ScopedConfigHome home;
    home.folder().createDirectory();
    ASSERT_TRUE (home.file().replaceWithData (bytes.data(), bytes.size()));

    const auto settings = createSettings();
    EXPECT_EQ (loadToken (*settings), "tok");
}

TEST (Settings, CharacterReferencesThatNameNoCharacterReadAsReplacement)
{
    // Found by the settings fuzzer: JUCE's XML parser stepped past the end of the text over a
    // hexadecimal reference cut short by it, and wrote references beyond U+10FFFF or to half a
    // surrogate pair into the token as bytes that later reads walked off the end of.
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);

    const struct { const char* val; juce::String token; } cases[] = {
        { "a&#x226917;b",             "a" + replacement + "b" },
        { "&#xD800;&#1114112;&#0;",   replacement + replacement + replacement },
        { "&#x10FFFF;&#65;&#x263a;",  juce::String::charToString ((juce::juce_wchar) 0x10ffff) + "A"
                                          + juce::String::charToString ((juce::juce_wchar) 0x263a) },
    };

    for (const auto& c : cases)
    {
        const auto bytes = std::string ("<PROPERTIES><VALUE name=\"api_token\" val=\"") + c.val + "\"/></PROPERTIES>\n";

        ScopedConfigHome home;
        home.folder().createDirectory();
        ASSERT_TRUE (home.file().replaceWithData (bytes.data(), bytes.size()));

        const auto token = loadToken (*createSettings());
        EXPECT_EQ (token, c.token) << c.val;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (token.toRawUTF8(), (int) token.getNumBytesAsUTF8()));
    }

    // A reference the text ends in the middle of: nothing is read, and the file stays.
    const std::string cutShort = "<PROPERTIES><VALUE name=\"api_token\" val=\"&#x1";

    ScopedConfigHome home;
    home.folder().createDirectory();
    ASSERT_TRUE (home.file().replaceWithData (cutShort.data(), cutShort.size()));
    EXPECT_EQ (loadToken (*createSettings()), "");
    EXPECT_EQ (home.file().loadFileAsString().toStdString(), cutShort);
}

TEST (Settings, AFailedWriteIsRetriedByTheNextStoreAndWhenTheWindowCloses)
{
    ScopedConfigHome home;

    // A plain file where the folder belongs makes every write fail.
    home.configHome().createDirectory();
    ASSERT_TRUE (home.folder().replaceWithText ("in the way"));

    {
        auto settings = createSettings();
        storeToken (*settings, "tok");
        EXPECT_TRUE (settings->needsToBeSaved());
        EXPECT_EQ (loadToken (*settings), "tok") << "the token lives on in memory";

        // The same token again still retries the pending write.
        ASSERT_TRUE (home.folder().deleteFile());
        ASSERT_TRUE (home.folder().replaceWithText ("in the way"));
        storeToken (*settings, "tok");
        EXPECT_TRUE (settings->needsToBeSaved());

        // The obstacle goes while the window is open; closing it writes the token, owner-only.
        ASSERT_TRUE (home.folder().deleteFile());
    }

    EXPECT_EQ (valuesOnDisk (home.file()), (std::map<juce::String, juce::String> { { tokenKey, "tok" } }));
    EXPECT_EQ (permissionsOf (home.folder()), 0700);
    EXPECT_EQ (permissionsOf (home.file()), 0600);
}

TEST (Settings, FilesWrittenByJucesOwnWriterLoadWithEveryKey)
{
    // Earlier builds let JUCE's PropertiesFile write the file; it stored a value that parsed as
    // XML as that element. Such a value reads as JUCE read it, and is written as text from then on.
    ScopedConfigHome home;

    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile earlier (home.file(), options);
        earlier.setValue (tokenKey, "tok_earlier");
        earlier.setValue ("theme", "dark & <light>");
        earlier.setValue ("layout", "<a><b x=\"1\"></b></a>");
        ASSERT_TRUE (earlier.saveIfNeeded());
    }

    ASSERT_TRUE (home.file().loadFileAsString().contains ("<b x=\"1\"/>")) << "JUCE wrote the value as an element";

    const std::map<juce::String, juce::String> earlierValues { { tokenKey, "tok_earlier" },
                                                                { "theme", "dark & <light>" },
                                                                { "layout", "<a><b x=\"1\"/></a>" } };
    const auto settings = createSettings();
    EXPECT_EQ (loadToken (*settings), "tok_earlier");
    EXPECT_EQ (settings->getAllProperties().getValue ("layout", {}), earlierValues.at ("layout"));

    storeToken (*settings, "tok_now");
    auto now = earlierValues;
    now[tokenKey] = "tok_now";
    EXPECT_EQ (valuesOnDisk (home.file()), now) << "every key is written back, each as its text";

    // A value stored as elements as deep as the layout allows still loads.
    const auto deepest = "<PROPERTIES><VALUE name=\"api_token\">" + repeated ("<a>", 30) + repeated ("</a>", 30)
                           + "</VALUE></PROPERTIES>";
    ASSERT_TRUE (home.file().replaceWithData (deepest.data(), deepest.size()));
    EXPECT_EQ (loadToken (*createSettings()), juce::String (repeated ("<a>", 29) + "<a/>" + repeated ("</a>", 29)));
}

//==============================================================================
// The token table runs in a child process (this program again, see main.cpp), so that a token
// that hangs or crashes the settings fails its row instead of the whole run.
namespace vorla::test
{
int storeTokenAndReadItBack (const juce::File& tokenIn, const juce::File& tokenOut)
{
    juce::MemoryBlock bytes;

    if (! tokenIn.loadFileAsData (bytes))
        return 2;

    const auto token = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    {
        const auto settings = createSettings();
        storeToken (*settings, token);

        if (settings->needsToBeSaved())
            return 3;
    }

    const auto readBack = loadToken (*createSettings());
    return tokenOut.replaceWithData (readBack.toRawUTF8(), readBack.getNumBytesAsUTF8()) ? 0 : 4;
}
} // namespace vorla::test

TEST (Settings, EveryTokenReadsBackExactlyAsStored)
{
    std::string printable;

    for (int i = 0; i < 65536; ++i)
        printable += (char) (' ' + (i * 7) % 95);

    const struct { const char* name; std::string token; } cases[] = {
        { "plain", "tok_3f9a1c77b2e04d5e" },
        { "blanks around it", "  tok with blanks\t" },
        { "well-formed XML", "<a></a>" },
        { "XML with attributes and text", "<t a=\"1\" b='2'>x &amp; y<u/></t>" },
        { "an entity with a ';' before a bare '&'", "<!DOCTYPE P [<!ENTITY e \"ab;&\">]><P>&e;</P>" },
        { "a self-referencing entity", "<!DOCTYPE P [<!ENTITY e \"&e;\">]><P>&e;</P>" },
        { "exponential entities", billionLaughs ("P") + "<P>&l9;</P>" },
        { "100,000 nested elements", repeated ("<a>", 100000) + repeated ("</a>", 100000) },
        { "text outside ASCII, quotes and line ends", "ショパン 練習曲 – Étude ☃ 𝄞 \"'<>& \r\n\r end" },
        { "64 KB of text", printable },
    };

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    for (const auto& c : cases)
    {
        ScopedConfigHome home;
        const auto in = home.root.getChildFile ("token-in"), out = home.root.getChildFile ("token-out");
        ASSERT_TRUE (in.replaceWithData (c.token.data(), c.token.size()));

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { self.getFullPathName(), "--store-token", in.getFullPathName(), out.getFullPathName() }));

        // A guard against a hang, far beyond the milliseconds a row takes.
        const auto finished = child.waitForProcessToFinish (60000);

        if (! finished)
            child.kill();

        const auto output = child.readAllProcessOutput();
        EXPECT_TRUE (finished) << c.name << ": storing and reading the token hung";
        EXPECT_EQ (child.getExitCode(), 0u) << c.name << "\n" << output;

        juce::MemoryBlock readBack;
        EXPECT_TRUE (out.loadFileAsData (readBack) && readBack == juce::MemoryBlock (c.token.data(), c.token.size()))
            << c.name << ": the token reads back as stored\n" << output;

        if (finished)
        {
            EXPECT_EQ (valuesOnDisk (home.file()), (std::map<juce::String, juce::String> { { tokenKey, juce::String::fromUTF8 (c.token.data(), (int) c.token.size()) } }))
                << c.name << ": the file holds the token as the text of its value";
        }
    }
}
