#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

#include "editor/DragChip.h"
#include "editor/DragMidiFile.h"

#include <csignal>
#include <functional>
#include <cstdlib>
#include <sys/resource.h>
#include <map>
#include <optional>

using namespace vorla;

namespace
{

/** Every entry under a folder, hidden ones included, with its bytes ("<dir>" for folders). */
std::map<juce::String, juce::String> treeOf (const juce::File& root)
{
    std::map<juce::String, juce::String> tree;

    for (const auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                  juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock bytes;
        tree[entry.getRelativePathFrom (root)] = entry.isDirectory() ? juce::String ("<dir>")
                                                 : entry.loadFileAsData (bytes) ? bytes.toBase64Encoding()
                                                                                : juce::String ("<unreadable>");
    }

    return tree;
}

juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes.toString();
}

/** A temporary per-user tree: <root>/Vorla/drag is the drag folder; <root>/home and <root>/cwd stand
    in for the home and working folders, so a name that escaped would land in here too. */
class DragMidiFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (root.isDirectory());
        ASSERT_TRUE (root.getChildFile ("Vorla").createDirectory());
    }

    juce::var call (const juce::Array<juce::var>& args) { return saveDragMidiFile (args, chip, drag); }
    juce::var call (const juce::String& base64, const juce::String& name) { return call ({ base64, name }); }

    /** Gives the chip a known file through a successful call, so that failures can show they
        left it alone. */
    juce::File offerEarlierFile()
    {
        const auto answer = call ("RWFybGllcg==", "Earlier.mid");   // "Earlier"
        EXPECT_TRUE (answer.isString());
        return drag.getChildFile ("Earlier.mid");
    }

    void expectChipOffers (const juce::File& file, const juce::String& label)
    {
        EXPECT_EQ (chip.getFile(), file);
        EXPECT_EQ (chip.getLabel(), label);
    }

    const vorla::test::TempFolder temp { "vorla-dragmidi-test-" };
    const juce::File root { temp.folder };
    const juce::File drag { root.getChildFile ("Vorla").getChildFile ("drag") };
    DragChip chip;
};

// Runs fn while files of this process may grow to 1 KiB only (a write past that stops part-way
// instead of raising SIGXFSZ), and answers what fn answered.
juce::var withFilesLimitedTo1KiB (const std::function<juce::var()>& fn)
{
    rlimit previous {};
    if (::getrlimit (RLIMIT_FSIZE, &previous) != 0)
    {
        ADD_FAILURE() << "getrlimit failed";
        return {};
    }

    const auto previousSignal = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 1024;
    EXPECT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto answer = fn();

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousSignal);
    return answer;
}

} // namespace

//==============================================================================
TEST_F (DragMidiFile, WritesDecodedBytesAndOffersTheFile)
{
    struct Case
    {
        const char* what;
        juce::String base64;
        juce::String hexBytes;
    };

    const Case cases[] = {
        { "plain groups",                 "TVRoZA==",     "4d546864" },
        { "\"=\" inside the text",        "QQ==QUJD",     "41414243" },
        { "\"==\" then \"=\" groups",     "QUI=QQ==QUI=", "4142414142" },
        { "third \"=\", fourth a letter", "QQ=x",         "41" },
        { "every kind of character",      "+/09azAZ",     "fbfd3d6b3019" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto answer = call (c.base64, "Song 0'32-1'04.mid");
        const auto file = drag.getChildFile ("Song 0'32-1'04.mid");

        ASSERT_TRUE (answer.isString());
        EXPECT_EQ (answer.toString(), file.getFullPathName());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0), c.hexBytes);

        expectChipOffers (file, "Song 0'32-1'04");
        EXPECT_TRUE (chip.isReady());
    }

    // Only the file itself is left in the folder: no temporary file stays behind.
    EXPECT_EQ (drag.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (DragMidiFile, FailuresAnswerNullLeaveTheFolderAloneAndWithdrawTheChipsFile)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::var> args;
    };

    const Case cases[] = {
        { "no argument",                     {} },
        { "one argument",                    { "TVRoZA==" } },
        { "a line break",                    { "TVRo\nZA==", "x.mid" } },
        { "a blank",                         { "TVRo ZA==", "x.mid" } },
        { "a leading blank",                 { " TVRoZA==", "x.mid" } },
        { "length not a multiple of four",   { "TVRoZA", "x.mid" } },
        { "a short last group",              { "TVRoZA==QQ", "x.mid" } },
        { "\"=\" first in a group",          { "=QUJ", "x.mid" } },
        { "\"=\" second in a group",         { "Q=JD", "x.mid" } },
        { "an \"=\" too many",               { "QUJD=", "x.mid" } },
        { "URL-safe alphabet",               { "TV-_ZA==", "x.mid" } },
        { "a non-ASCII character",           { juce::String (juce::CharPointer_UTF8 ("TVR\xc3\xa9ZA==")), "x.mid" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (call (c.args).isVoid());
        EXPECT_FALSE (drag.exists());   // not even the folder is made
        expectChipOffers ({}, DragChip::initialLabel);
    }

    // After a file was offered, each failure withdraws it: the chip keeps its text only. The
    // earlier file itself stays on disk.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto earlier = offerEarlierFile();
        EXPECT_TRUE (call (c.args).isVoid());
        EXPECT_FALSE (drag.getChildFile ("x.mid").exists());
        expectChipOffers ({}, "Earlier");
        EXPECT_FALSE (chip.isReady());
        EXPECT_EQ (bytesOf (earlier), "Earlier");
    }
}

TEST_F (DragMidiFile, ThirdArgumentIsIgnored)
{
    const auto answer = call ({ "TVRoZA==", "Song.mid", "ignored", 42 });
    EXPECT_EQ (answer.toString(), drag.getChildFile ("Song.mid").getFullPathName());
    EXPECT_EQ (bytesOf (drag.getChildFile ("Song.mid")), "MThd");
}

TEST_F (DragMidiFile, EmptyBase64DeletesTheFileOfThatName)
{
    const auto file = drag.getChildFile ("Song.mid");
    ASSERT_TRUE (call ("TVRoZA==", "Song.mid").isString());
    ASSERT_TRUE (file.existsAsFile());

    const auto answer = call ("", "Song.mid");
    EXPECT_EQ (answer.toString(), file.getFullPathName());
    EXPECT_FALSE (file.exists());
    expectChipOffers (file, "Song");
    EXPECT_FALSE (chip.isReady());

    // Deleting what is not there succeeds too; a null first argument counts as the empty text.
    EXPECT_EQ (call ("", "Never.mid").toString(), drag.getChildFile ("Never.mid").getFullPathName());
    EXPECT_EQ (call ({ juce::var(), "Song.mid" }).toString(), file.getFullPathName());
}

TEST_F (DragMidiFile, SameNameTwiceReplacesTheFile)
{
    const auto first = call ("Rmlyc3Q=", "Take.mid");     // "First"
    const auto second = call ("U2Vjb25k", "Take.mid");    // "Second"

    EXPECT_EQ (first.toString(), second.toString());
    EXPECT_EQ (bytesOf (drag.getChildFile ("Take.mid")), "Second");
    expectChipOffers (drag.getChildFile ("Take.mid"), "Take");
    EXPECT_EQ (drag.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (DragMidiFile, NamesBecomeLegalFileNames)
{
    const auto a196 = juce::String::repeatedString ("a", 196);
    const auto b188 = juce::String::repeatedString ("b", 188);
    const auto b189 = juce::String::repeatedString ("b", 189);

    struct Case
    {
        const char* what;
        juce::String name, fileName, label;
    };

    const Case cases[] = {
        { "\":\" and \"?\" removed",         "Song: Take? 1.mid",           "Song Take 1.mid",             "Song Take 1" },
        { "all fourteen removed",            "a\"#@,;:<>*^|?\\/b.mid",      "ab.mid",                       "ab" },
        { "blanks, dots, apostrophes stay",  "It's a .song. 0'32.mid",      "It's a .song. 0'32.mid",       "It's a .song. 0'32" },
        { "200 characters ending in .mid",   a196 + ".mid",                 a196.substring (0, 124) + ".mid", a196.substring (0, 124) },
        { "11 characters after the dot",     b188 + "." + juce::String::repeatedString ("c", 11),
                                             (b188 + "." + juce::String::repeatedString ("c", 11)).substring (0, 128),
                                             (b188 + "." + juce::String::repeatedString ("c", 11)).substring (0, 128) },
        { "10 characters after the dot",     b189 + "." + juce::String::repeatedString ("c", 10),
                                             b189.substring (0, 117) + "." + juce::String::repeatedString ("c", 10),
                                             b189.substring (0, 117) + "." + juce::String::repeatedString ("c", 10) },
        { "128 characters kept whole",       juce::String::repeatedString ("d", 124) + ".mid",
                                             juce::String::repeatedString ("d", 124) + ".mid",
                                             juce::String::repeatedString ("d", 124) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto answer = call ("TVRoZA==", c.name);
        const auto file = drag.getChildFile (c.fileName);

        EXPECT_EQ (answer.toString(), file.getFullPathName());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_LE (file.getFileName().length(), 128);
        expectChipOffers (file, c.label);
    }
}

TEST_F (DragMidiFile, LabelIsTheNameUpToItsLastMid)
{
    struct Case { juce::String name, label; };
    const Case cases[] = {
        { "Song 0'32-1'04.mid",  "Song 0'32-1'04" },
        { "Song right hand.MID", "Song right hand" },
        { "take.mid.mid",        "take.mid" },
        { "take.midi",           "take" },
        { "take",                "take" },
        { ".mid",                ".mid" },   // the label is empty, so the chip shows the file's name
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (call ("TVRoZA==", c.name).isString());
        expectChipOffers (drag.getChildFile (c.name), c.label);
        EXPECT_TRUE (chip.isReady());
    }

    // A name without ".mid" is written as it is.
    EXPECT_EQ (bytesOf (drag.getChildFile ("take")), "MThd");
}

TEST_F (DragMidiFile, WritesThatFailAnswerNull)
{
    offerEarlierFile();

    // A name too long for the file system once encoded (100 three-byte characters).
    const auto tooLong = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")), 100) + ".mid";
    EXPECT_TRUE (call ("TVRoZA==", tooLong).isVoid());
    expectChipOffers ({}, "Earlier");

    // A folder where the file would go is neither replaced nor deleted.
    ASSERT_TRUE (drag.getChildFile ("Folder.mid").createDirectory());
    ASSERT_TRUE (drag.getChildFile ("Folder.mid").getChildFile ("inner.mid").replaceWithText ("keep"));
    ASSERT_TRUE (drag.getChildFile ("Empty.mid").createDirectory());
    offerEarlierFile();
    EXPECT_TRUE (call ("TVRoZA==", "Folder.mid").isVoid());
    expectChipOffers ({}, "Earlier");
    offerEarlierFile();
    EXPECT_TRUE (call ("", "Empty.mid").isVoid());
    expectChipOffers ({}, "Earlier");
    EXPECT_TRUE (drag.getChildFile ("Empty.mid").isDirectory());
    EXPECT_EQ (bytesOf (drag.getChildFile ("Folder.mid").getChildFile ("inner.mid")), "keep");

    // Only the earlier file and the two folders: no temporary file was left behind.
    EXPECT_EQ (drag.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);

    // A drag folder that cannot be made: its parent is a file.
    const auto blocked = root.getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("a file"));
    DragChip other;
    EXPECT_TRUE (saveDragMidiFile ({ "TVRoZA==", "Song.mid" }, other, blocked.getChildFile ("drag")).isVoid());
    EXPECT_EQ (other.getFile(), juce::File());
}

TEST_F (DragMidiFile, AWriteCutShortKeepsTheOldFile)
{
    const auto earlier = offerEarlierFile();
    ASSERT_TRUE (call ("TVRoZA==", "Song.mid").isString());
    const auto earlierAgain = offerEarlierFile();
    ASSERT_EQ (earlierAgain, earlier);

    // Files of this process may grow to 1 KiB only, so writing 6000 bytes stops part-way.
    juce::MemoryBlock big (6000, true);
    const auto bigBase64 = juce::Base64::toBase64 (big.getData(), big.getSize());

    const auto answer = withFilesLimitedTo1KiB ([&] { return call (bigBase64, "Song.mid"); });

    EXPECT_TRUE (answer.isVoid());
    EXPECT_EQ (bytesOf (drag.getChildFile ("Song.mid")), "MThd");
    expectChipOffers ({}, "Earlier");
    EXPECT_EQ (drag.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);   // no temporary file left
}

// The page moved on to a selection whose file could not be written, while the file of the same
// name still holds the previous selection's notes: the chip must not offer those.
TEST_F (DragMidiFile, AFailedWriteLeavesNothingToDragUntilAWriteSucceeds)
{
    int dragsStarted = 0;
    DragChip watched ([&dragsStarted] (const juce::File&, juce::Component&, std::function<void()> onFinished)
    {
        ++dragsStarted;
        onFinished();
        return true;
    });
    watched.setSize (480, 48);

    // A user's drag: a press, then the pointer moved past the threshold.
    const auto dragOnce = [&watched]
    {
        const auto time = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> now, bool moved)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), now, {},
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &watched, &watched, time, { 100.0f, 24.0f },
                                     time, 1, moved);
        };

        watched.mouseDown (event ({ 100.0f, 24.0f }, false));
        watched.mouseDrag (event ({ 120.0f, 24.0f }, true));
    };

    const auto file = drag.getChildFile ("Song.mid");
    ASSERT_TRUE (saveDragMidiFile ({ "T2xk", "Song.mid" }, watched, drag).isString());   // "Old"
    dragOnce();
    ASSERT_EQ (dragsStarted, 1);

    // The next selection's write stops part-way (files may grow to 1 KiB only); the old file stays.
    juce::MemoryBlock big (6000, true);
    const auto answer = withFilesLimitedTo1KiB ([&]
    {
        return saveDragMidiFile ({ juce::Base64::toBase64 (big.getData(), big.getSize()), "Song.mid" }, watched, drag);
    });

    EXPECT_TRUE (answer.isVoid());
    EXPECT_EQ (bytesOf (file), "Old");
    EXPECT_FALSE (watched.isReady());
    EXPECT_EQ (watched.getTextToShow (watched.isReady()), "Song");
    dragOnce();
    EXPECT_EQ (dragsStarted, 1) << "a drag from a chip whose write failed";

    // The next write that succeeds offers its file again.
    ASSERT_TRUE (saveDragMidiFile ({ "TmV3", "Song.mid" }, watched, drag).isString());   // "New"
    EXPECT_TRUE (watched.isReady());
    dragOnce();
    EXPECT_EQ (dragsStarted, 2);
    EXPECT_EQ (bytesOf (file), "New");
}

//==============================================================================
/** Names that would reach outside the drag folder once made legal: nothing outside it may change,
    however the call is made. The home and working folders point into the temporary tree while this
    runs, so a name read as "~" or as a relative path would show up in the tree as well. */
class DragMidiFileTraversal : public DragMidiFile
{
protected:
    void SetUp() override
    {
        DragMidiFile::SetUp();
        previousCwd = juce::File::getCurrentWorkingDirectory();

        root.getChildFile ("home").createDirectory();
        root.getChildFile ("cwd").createDirectory();
        environment.set ("HOME", root.getChildFile ("home").getFullPathName());
        root.getChildFile ("cwd").setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        previousCwd.setAsCurrentWorkingDirectory();
    }

    juce::File previousCwd;
    vorla::test::ScopedEnvironment environment;
};

TEST_F (DragMidiFileTraversal, NamesForTheFolderItselfOrAboveTouchNothing)
{
    // The folder itself, the one above it, and names of dots and blanks only, which Windows reads as
    // the folder itself (it drops a name's trailing dots and blanks).
    const juce::String names[] = { "", ".", "..", "/", "//", "..//", "../", "./.", "?:", "\\..\\",
                                   "...", " ", ". .", " .. ", "...  " };

    for (const auto dragExists : { false, true })
    {
        for (const auto& name : names)
        {
            for (const auto& base64 : { juce::String ("TVRoZA=="), juce::String() })
            {
                SCOPED_TRACE ("name \"" + name + "\", base64 \"" + base64 + "\", drag folder "
                              + (dragExists ? "exists" : "missing"));

                // The folders are empty, so deleting them would succeed if anything tried.
                drag.deleteRecursively();
                if (dragExists)
                    drag.createDirectory();

                const auto before = treeOf (root);
                EXPECT_TRUE (call (base64, name).isVoid());
                EXPECT_EQ (treeOf (root), before);
                expectChipOffers ({}, DragChip::initialLabel);
            }
        }
    }
}

TEST_F (DragMidiFileTraversal, NamesThatLookLikePathsStayInsideTheDragFolder)
{
    struct Case { juce::String name, fileName; };
    const Case cases[] = {
        { "../x.mid",         "..x.mid" },
        { "..\\..\\x.mid",    "....x.mid" },
        { "/etc/x.mid",       "etcx.mid" },
        { "~",                "~" },
        { "~/x.mid",          "~x.mid" },
        { "~root.mid",        "~root.mid" },
        { ".hidden.mid",      ".hidden.mid" },
    };

    drag.createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = drag.getFullPathName() + "/" + c.fileName;
        const auto before = treeOf (root);

        const auto answer = call ("TVRoZA==", c.name);
        EXPECT_EQ (answer.toString(), file);
        EXPECT_EQ (juce::File (file).getParentDirectory(), drag);

        auto expected = before;
        expected[juce::File (file).getRelativePathFrom (root)] = juce::MemoryBlock ("MThd", 4).toBase64Encoding();
        EXPECT_EQ (treeOf (root), expected);

        // And the empty write deletes that file and nothing else.
        EXPECT_EQ (call ("", c.name).toString(), file);
        EXPECT_EQ (treeOf (root), before);
    }
}
