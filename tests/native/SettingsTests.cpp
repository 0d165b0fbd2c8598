#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "editor/Settings.h"
#include "TestFolders.h"
#include "tests/support/MessagePump.h"
#include "ChildProcesses.h"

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
// The token table runs in a child process (ChildProcesses.h), so that a token that hangs or
// crashes the settings fails its row instead of the whole run.
namespace
{
const vorla::test::ChildEntry storeTokenAndReadItBack { "store-token", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File tokenIn (args[0]), tokenOut (args[1]);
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
} };
} // namespace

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

    for (const auto& c : cases)
    {
        ScopedConfigHome home;
        const auto in = home.root.getChildFile ("token-in"), out = home.root.getChildFile ("token-out");
        ASSERT_TRUE (in.replaceWithData (c.token.data(), c.token.size()));

        const auto child = vorla::test::runChild ("store-token", { in.getFullPathName(), out.getFullPathName() });
        EXPECT_TRUE (child.exitedCleanly()) << c.name << ": " << child.ending << "\n" << child.output;

        juce::MemoryBlock readBack;
        EXPECT_TRUE (out.loadFileAsData (readBack) && readBack == juce::MemoryBlock (c.token.data(), c.token.size()))
            << c.name << ": the token reads back as stored\n" << child.output;

        if (child.ending != "hung, killed")
        {
            EXPECT_EQ (valuesOnDisk (home.file()), (std::map<juce::String, juce::String> { { tokenKey, juce::String::fromUTF8 (c.token.data(), (int) c.token.size()) } }))
                << c.name << ": the file holds the token as the text of its value";
        }
    }
}

//==============================================================================
// A save that the disk cuts short. Each runs in a child process, so that the file-size limit, or
// the small full file system mounted for it, stays with that process. The child opens the
// settings (a file of some 5 KB, with a token and eighty other keys), stores a new token against
// the obstacle and says what it finds; then it takes the obstacle away and the save is retried,
// by the next store or by the window's closing.
namespace
{
constexpr int otherKeyCount = 80;

std::map<juce::String, juce::String> userFile (const juce::String& token, int otherKeys = otherKeyCount)
{
    std::map<juce::String, juce::String> values { { tokenKey, token } };

    for (int i = 0; i < otherKeys; ++i)
        values["key" + juce::String (i)] = "the value of a key that another build stored, " + juce::String (i);

    return values;
}

juce::String filesBeside (const juce::File& file)
{
    juce::StringArray names;

    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (f != file)
            names.add (f.getFileName());

    return names.isEmpty() ? "nothing" : names.joinIntoString (", ");
}

juce::String describeFileOnDisk (const juce::File& file)
{
    auto values = valuesOnDisk (file);
    const auto token = values[tokenKey];
    auto expected = userFile ({});
    values.erase (tokenKey);
    expected.erase (tokenKey);

    return token + (values == expected ? ", with every other key" : ", other keys lost")
             + ", mode " + juce::String::formatted ("%o", permissionsOf (file));
}

// What the child reports, line by line; the test compares the whole report.
juce::String saveAgainst (const std::function<bool()>& putObstacle, const std::function<bool()>& removeObstacle,
                          bool retryByClosing)
{
    const auto file = settingsFileLocation();
    juce::MemoryBlock before;

    if (! file.loadFileAsData (before))
        return "no settings file to start from\n";

    juce::String report;
    auto settings = createSettings();
    report << "token before: " << loadToken (*settings) << "\n";

    if (! putObstacle())
        return report + "the obstacle could not be put in place\n";

    storeToken (*settings, "tok_new");

    juce::MemoryBlock after;
    file.loadFileAsData (after);
    report << "token in memory: " << loadToken (*settings) << "\n"
           << "save pending: " << (settings->needsToBeSaved() ? "yes" : "no") << "\n"
           << "the file: " << (after == before ? "as it was, byte for byte" : "changed") << "\n"
           << "beside it: " << filesBeside (file) << "\n"
           << "a window opened now reads: " << loadToken (*createSettings()) << "\n";

    // The thread's signal mask is as it was, and no signal of the file-size limit is left.
    sigset_t mask, pending;
    ::pthread_sigmask (SIG_BLOCK, nullptr, &mask);
    ::sigpending (&pending);
    report << "file-size signal: " << (sigismember (&mask, SIGXFSZ) ? "blocked" : "not blocked") << ", "
           << (sigismember (&pending, SIGXFSZ) ? "pending" : "not pending") << "\n";

    if (! removeObstacle())
        return report + "the obstacle could not be removed\n";

    if (retryByClosing)
    {
        settings = nullptr;
        report << "after closing: " << describeFileOnDisk (file) << "\n";
    }
    else
    {
        storeToken (*settings, "tok_new");
        report << "after the next store: " << describeFileOnDisk (file)
               << ", save pending: " << (settings->needsToBeSaved() ? "yes" : "no") << "\n";
    }

    return report + "beside it: " + filesBeside (file) + "\n";
}

std::string expectedReport (bool retryByClosing)
{
    return std::string ("token before: tok_old\n"
                         "token in memory: tok_new\n"
                         "save pending: yes\n"
                         "the file: as it was, byte for byte\n"
                         "beside it: nothing\n"
                         "a window opened now reads: tok_old\n"
                         "file-size signal: not blocked, not pending\n")
         + (retryByClosing ? "after closing: tok_new, with every other key, mode 600\n"
                           : "after the next store: tok_new, with every other key, mode 600, save pending: no\n")
         + "beside it: nothing\n";
}

bool setFileSizeLimit (rlim_t limit)
{
    rlimit r {};
    ::getrlimit (RLIMIT_FSIZE, &r);
    r.rlim_cur = std::min (limit, r.rlim_max);
    return ::setrlimit (RLIMIT_FSIZE, &r) == 0;
}

// The file-size limit's signal keeps its default action here: a save that let it through would
// end the child, and the test would see it.
const vorla::test::ChildEntry saveUnderFileSizeLimit { "save-under-file-size-limit", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto limit = (rlim_t) args[0].getLargeIntValue();

    std::printf ("%s", saveAgainst ([&] { return setFileSizeLimit (limit); },
                                    [] { return setFileSizeLimit (RLIM_INFINITY); },
                                    args[1] == "close").toRawUTF8());
    return 0;
} };

// A mount namespace of this process's own: with the right to make one, or else inside a user
// namespace of its own, where the kernel allows those.
bool enterMountNamespaceOfItsOwn()
{
    if (::unshare (CLONE_NEWNS) == 0)
        return true;

    const auto uid = ::getuid(), gid = ::getgid();

    const auto write = [] (const char* path, const std::string& text)
    {
        const auto fd = ::open (path, O_WRONLY | O_CLOEXEC);
        const auto written = fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();

        if (fd >= 0)
            ::close (fd);

        return written;
    };

    return ::unshare (CLONE_NEWUSER | CLONE_NEWNS) == 0
        && write ("/proc/self/setgroups", "deny")
        && write ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1")
        && write ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1");
}

// A small file system of the child's own (a tmpfs in a mount namespace of its own) holding the
// settings folder, filled up but for the given number of pages.
const vorla::test::ChildEntry saveOnAFullDisk { "save-on-a-full-disk", [] (const juce::StringArray& args)
{
    const juce::File configHome (args[0]);
    const auto pagesLeft = args[2].getIntValue();
    const auto filler = configHome.getChildFile ("filler");

    // Before JUCE starts: a user namespace is only for a process of one thread.
    const auto mounted = enterMountNamespaceOfItsOwn()
                      && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                      && ::mount ("tmpfs", configHome.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k,mode=0700") == 0;

    if (! mounted)
    {
        std::printf ("no tmpfs can be mounted here (%s): the full-disk rows need root, or user namespaces\n", std::strerror (errno));
        return 77;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    writeSettingsFile (settingsFileLocation(), userFile ("tok_old"));

    const auto fill = [&]
    {
        const auto fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> block (4096, 'x');
        off_t size = 0;

        for (ssize_t n; fd >= 0 && (n = ::write (fd, block.data(), block.size())) > 0;)
            size += n;

        const auto full = errno == ENOSPC && size >= pagesLeft * 4096
                       && ::ftruncate (fd, size - pagesLeft * 4096) == 0;
        ::close (fd);
        return full;
    };

    std::printf ("%s", saveAgainst (fill, [&] { return filler.deleteFile(); }, args[1] == "close").toRawUTF8());
    return 0;
} };
} // namespace

TEST (Settings, AWriteCutShortByTheFileSizeLimitLeavesTheFileAndStaysPending)
{
    // The limit cuts the first write short, or lets no byte through at all; either way the next
    // write is refused with the limit's signal.
    const struct { rlim_t limit; const char* retry; } cases[] = {
        { 100,  "store" },
        { 4096, "close" },
        { 0,    "store" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("limit " + std::to_string (c.limit) + ", retried by the next " + c.retry);
        ScopedConfigHome home;
        writeSettingsFile (home.file(), userFile ("tok_old"));
        ASSERT_GT (home.file().getSize(), 5000);

        const auto child = vorla::test::runChild ("save-under-file-size-limit", { juce::String ((juce::int64) c.limit), c.retry });
        EXPECT_EQ (child.ending, "exit 0");
        EXPECT_EQ (child.output, expectedReport (juce::String (c.retry) == "close"));
    }
}

TEST (Settings, AWriteOnAFullDiskLeavesTheFileAndStaysPending)
{
    // With a page left the first write is cut short; with none, nothing is written.
    const struct { int pagesLeft; const char* retry; } cases[] = {
        { 1, "store" },
        { 1, "close" },
        { 0, "store" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.pagesLeft) + " pages left, retried by the next " + c.retry);
        ScopedConfigHome home;
        ASSERT_TRUE (home.configHome().createDirectory());

        const auto child = vorla::test::runChild ("save-on-a-full-disk", { home.configHome().getFullPathName(), c.retry,
                                                                           juce::String (c.pagesLeft) });
        if (child.ending == "exit 77")
            GTEST_SKIP() << child.output;

        EXPECT_EQ (child.ending, "exit 0");
        EXPECT_EQ (child.output, expectedReport (juce::String (c.retry) == "close"));
    }
}

//==============================================================================
// Windows opening while windows of other hosts save. Two child processes open the settings and
// sign in or out, over and over, as fast as they can; this process opens windows meanwhile. Every
// opening, in every process, must find every key: a file read while another process replaced it
// once read as an empty set, and the next save wrote that empty set back.
namespace
{
// A smaller file than the others here, so that the many openings take little time.
constexpr int keysBesideTheToken = 16;

bool holdsEveryOtherKey (juce::PropertiesFile& settings)
{
    auto expected = userFile ({}, keysBesideTheToken);
    expected.erase (tokenKey);

    const auto& all = settings.getAllProperties();

    if (all.size() - (all.containsKey (tokenKey) ? 1 : 0) != keysBesideTheToken)
        return false;

    for (const auto& [key, value] : expected)
        if (all.getValue (key, "(missing)") != value)
            return false;

    return true;
}

const vorla::test::ChildEntry signInAndOutRepeatedly { "sign-in-and-out", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File started (args[1]), stop (args[2]);
    int openings = 0, incomplete = 0;

    // Bounded, should the test never say stop.
    for (; openings < 1000000 && ! stop.exists(); ++openings)
    {
        const auto settings = createSettings();

        if (! holdsEveryOtherKey (*settings))
            ++incomplete;

        storeToken (*settings, openings % 2 == 0 ? args[0] : juce::String());

        if (openings == 0)
            started.create();
    }

    std::printf ("%d openings, %d of them incomplete\n", openings, incomplete);
    return 0;
} };
} // namespace

// A folder of the test's own on a tmpfs where there is one (a save there takes microseconds, not
// a disk's flush), else in the temporary folder; removed with the object.
struct QuickFolder
{
    QuickFolder()
    {
        const juce::File shm ("/dev/shm");

        if (shm.isDirectory() && shm.hasWriteAccess())
        {
            std::string pattern = "/dev/shm/vorla-settings-XXXXXX";

            if (::mkdtemp (pattern.data()) != nullptr)
                folder = juce::File (pattern);
        }

        if (folder == juce::File())
            folder = vorla::test::makeTempFolder ("vorla-settings-");
    }

    ~QuickFolder()   { folder.deleteRecursively(); }

    juce::File folder;
};

TEST (Settings, OpeningWhileOtherProcessesSaveAlwaysReadsEveryKey)
{
    ScopedConfigHome home;

    // Saved where saving is quick, so that the file is replaced as often as possible meanwhile.
    const QuickFolder quick;
    vorla::test::ScopedEnvironment environment;
    environment.set ("XDG_CONFIG_HOME", quick.folder.getFullPathName());
    const auto file = settingsFileLocation();
    writeSettingsFile (file, userFile ("tok_old", keysBesideTheToken));

    const auto stop = home.root.getChildFile ("stop");
    const auto startedA = home.root.getChildFile ("started-a"), startedB = home.root.getChildFile ("started-b");
    vorla::test::ChildRun a ("sign-in-and-out", { "tok_a", startedA.getFullPathName(), stop.getFullPathName() });
    vorla::test::ChildRun b ("sign-in-and-out", { "tok_bb", startedB.getFullPathName(), stop.getFullPathName() });

    // Both save over and over before this process starts opening (a guard against a child that
    // never starts, far beyond the milliseconds it takes).
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (! (startedA.exists() && startedB.exists()) && a.isRunning() && b.isRunning()
           && juce::Time::getMillisecondCounter() < deadline)
        ::sched_yield();

    int incomplete = 0;
    constexpr int openings = 3000;

    for (int i = 0; i < openings; ++i)
        if (! holdsEveryOtherKey (*createSettings()))
            ++incomplete;

    ASSERT_TRUE (stop.create());

    for (auto* child : { &a, &b })
    {
        const auto outcome = child->finish();
        EXPECT_EQ (outcome.ending, "exit 0");
        EXPECT_NE (outcome.output.find (", 0 of them incomplete"), std::string::npos) << outcome.output;
    }

    EXPECT_EQ (incomplete, 0) << "of " << openings << " openings here";
    EXPECT_TRUE (holdsEveryOtherKey (*createSettings())) << "no save wrote an incomplete set back";
}
