#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "ChildProcesses.h"

#include <cstdlib>

#include "editor/DragFileCleanup.h"
#include "editor/WindowDragFolder.h"
#include "editor/native/Platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <memory>
#include <vector>

using namespace vorla;

namespace
{

constexpr juce::int64 day = 24 * 60 * 60 * 1000;
constexpr juce::int64 hour = 60 * 60 * 1000;

/** Sets the last write time on disk to the millisecond (JUCE's own setter keeps whole seconds). */
void setLastWrite (const juce::File& f, juce::int64 millis)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t> (millis / 1000);
    times[1].tv_nsec = static_cast<long> ((millis % 1000) * 1000000);
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0) << f.getFullPathName();
}

class DragFileCleanup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (drag.createDirectory());
    }

    juce::File fileAt (const juce::String& relativePath, juce::int64 lastWrite)
    {
        auto f = drag.getChildFile (relativePath);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("MThd");
        setLastWrite (f, lastWrite);
        return f;
    }

    const vorla::test::TempFolder temp { "vorla-cleanup-test-" };
    const juce::File root { temp.folder };
    const juce::File drag { root.getChildFile ("Vorla").getChildFile ("drag") };
};
} // namespace

TEST_F (DragFileCleanup, DeletesMidiFilesLastWrittenMoreThanADayAgo)
{
    // A "now" with milliseconds in it, so that a clock read in whole seconds would be caught.
    const auto now = (juce::Time::currentTimeMillis() / 1000) * 1000 + 123;

    struct Case { const char* name; juce::int64 lastWrite; bool stays; };
    const Case cases[] = {
        { "a day and 1 ms.mid",              now - day - 1,  false },
        { "exactly a day.mid",               now - day,      true },
        { "an hour.mid",                     now - hour,     true },
        { "in the future.mid",               now + hour,     true },
        { "Song.MID",                        now - 2 * day,  false },
        { "song.Mid",                        now - 2 * day,  false },
        { ".Song_temp1a2b3c4d.mid",          now - 2 * day,  false },   // left by an interrupted write
        { "notes.txt",                       now - 2 * day,  true },
        { "song.mid.txt",                    now - 2 * day,  true },
        { "song.midi",                       now - 2 * day,  true },
        { "sub/old inside a folder.mid",     now - 2 * day,  true },
        { "1970.mid",                        0,              false },
    };

    for (const auto& c : cases)
        fileAt (c.name, c.lastWrite);

    const auto folderLikeAFile = drag.getChildFile ("old folder.mid");
    ASSERT_TRUE (folderLikeAFile.createDirectory());
    setLastWrite (folderLikeAFile, now - 2 * day);
    setLastWrite (drag.getChildFile ("sub"), now - 2 * day);

    cleanupOldDragFiles (drag, now);

    for (const auto& c : cases)
        EXPECT_EQ (drag.getChildFile (c.name).existsAsFile(), c.stays) << c.name;

    EXPECT_TRUE (folderLikeAFile.isDirectory());
    EXPECT_TRUE (drag.getChildFile ("sub").isDirectory());
}

// The windows' own folders go once no window uses them and the folder and everything in it are
// more than a day old; any other folder stays, whatever its age and contents.
TEST_F (DragFileCleanup, RemovesWindowFoldersNoWindowUsesOnceEverythingInThemIsOld)
{
    const auto now = (juce::Time::currentTimeMillis() / 1000) * 1000 + 123;
    const auto old = now - day - 1;
    const juce::String id = "0123456789abcdef0123456789abcdef";

    struct Case
    {
        const char* what;
        juce::String name;
        std::vector<std::pair<const char*, juce::int64>> files;   // inside the folder, with their last write
        juce::int64 folderLastWrite;
        bool inUse, stays;
    };

    const Case cases[] = {
        { "done with",                    "window-" + id.replaceCharacter ('0', 'a'), { { "Song.mid", old }, { "b.mid", old } }, old, false, false },
        { "empty and old",                "window-" + id.replaceCharacter ('1', 'b'), {},                                    old,          false, false },
        { "a folder inside, all old",     "window-" + id.replaceCharacter ('2', 'c'), { { "sub/x.mid", old } },              old,          false, false },
        { "one file written lately",      "window-" + id.replaceCharacter ('3', 'd'), { { "a.mid", old }, { "b.mid", now - hour } }, old, false, true },
        { "a day old to the ms",          "window-" + id.replaceCharacter ('4', 'e'), { { "a.mid", now - day } },            old,          false, true },
        { "the folder itself lately",     "window-" + id.replaceCharacter ('5', 'f'), { { "a.mid", old } },                  now - hour,   false, true },
        { "just made, still empty",       "window-" + id.replaceCharacter ('6', 'a'), {},                                    now,          false, true },
        { "open in a window",             "window-" + id.replaceCharacter ('7', 'b'), { { "Song.mid", old } },               old,          true,  true },
        { "someone else's folder",        "My clips",                                 { { "Song.mid", old } },               old,          false, true },
        { "capital hex digits",           "window-" + id.toUpperCase(),               { { "Song.mid", old } },               old,          false, true },
        { "one digit short",              "window-" + id.dropLastCharacters (1),      { { "Song.mid", old } },               old,          false, true },
        { "another prefix",               "windows-" + id,                            { { "Song.mid", old } },               old,          false, true },
        { "named like a drag file",       "window-" + id + ".mid",                    { { "Song.mid", old } },               old,          false, true },
        { "left unfinished long ago",     "unfinished-window-" + id,                  {},                                    old,          false, false },
        { "unfinished, being made",       "unfinished-window-" + id.replaceCharacter ('9', 'd'), {},                         now,          false, true },
    };

    std::vector<std::unique_ptr<platform::FolderInUseMark>> marks;

    for (const auto& c : cases)
    {
        const auto folder = drag.getChildFile (c.name);

        if (c.inUse)
        {
            marks.push_back (platform::makeFolderInUse (folder, drag.getChildFile ("unfinished-" + c.name)));
            ASSERT_NE (marks.back(), nullptr) << c.what;
        }
        else
        {
            ASSERT_TRUE (folder.createDirectory()) << c.what;
        }

        for (const auto& [name, lastWrite] : c.files)
            fileAt (c.name + "/" + name, lastWrite);

        for (const auto& [name, lastWrite] : c.files)
            if (juce::String (name).contains ("/"))
                setLastWrite (folder.getChildFile (name).getParentDirectory(), lastWrite);

        setLastWrite (folder, c.folderLastWrite);
    }

    // A link named like a window's folder, to an old folder elsewhere: neither goes.
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("keep.mid").replaceWithText ("keep"));
    setLastWrite (elsewhere.getChildFile ("keep.mid"), old);
    setLastWrite (elsewhere, old);
    const auto link = drag.getChildFile ("window-" + id.replaceCharacter ('8', 'c'));
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, false));

    cleanupOldDragFiles (drag, now);

    for (const auto& c : cases)
    {
        const auto folder = drag.getChildFile (c.name);
        EXPECT_EQ (folder.isDirectory(), c.stays) << c.what;

        if (c.stays)
        {
            for (const auto& [name, lastWrite] : c.files)
                EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << c.what << ": " << name;
        }
    }

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (elsewhere.getChildFile ("keep.mid").existsAsFile());

    // Once its window has closed, the open one goes too.
    marks.clear();
    cleanupOldDragFiles (drag, now);
    EXPECT_FALSE (drag.getChildFile ("window-" + id.replaceCharacter ('7', 'b')).exists());
}

TEST_F (DragFileCleanup, UsesTheClockWhenNoTimeIsGiven)
{
    const auto now = juce::Time::currentTimeMillis();
    const auto old = fileAt ("old.mid", now - day - 60 * 1000);
    const auto fresh = fileAt ("fresh.mid", now - 60 * 1000);

    cleanupOldDragFiles (drag);

    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (fresh.existsAsFile());
}

TEST_F (DragFileCleanup, MissingOrEmptyFolderIsLeftAsItIs)
{
    cleanupOldDragFiles (drag, juce::Time::currentTimeMillis());
    EXPECT_TRUE (drag.isDirectory());

    ASSERT_TRUE (drag.deleteRecursively());
    cleanupOldDragFiles (drag, juce::Time::currentTimeMillis());
    EXPECT_FALSE (drag.exists());
    EXPECT_FALSE (drag.getParentDirectory().getChildFile ("drag").exists());
}

//==============================================================================
// Windows making their folders while another process's clean-up checks them, over and over, in
// any order: a window's folder is made marked, and stays marked, and so is never deleted while
// its window is open.
//
// Two child processes: one opens windows, one after the other, each writing once; the other runs
// the clean-up without a pause. Each window dates its folder two days back as soon as it is made
// (as if it had sat idle since), so from then on only its mark keeps it. Meanwhile this process
// stops the windows' process again and again, wherever it happens to be, and lets it go on only
// after the clean-up has run twice more: every step of making and marking a folder is met by
// whole runs of the clean-up in between.
namespace
{
// Counters in a file that the processes map: the clean-up's runs, the windows opened.
struct SharedCounters
{
    explicit SharedCounters (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (fd >= 0 && ::ftruncate (fd, size) == 0)
        {
            auto* page = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

            if (page != MAP_FAILED)
                counters = static_cast<std::atomic<juce::uint64>*> (page);
        }

        if (fd >= 0)
            ::close (fd);
    }

    ~SharedCounters()
    {
        if (counters != nullptr)
            ::munmap (counters, size);
    }

    std::atomic<juce::uint64>& cleanUpRuns()     { return counters[0]; }
    std::atomic<juce::uint64>& windowsOpened()   { return counters[1]; }

    static constexpr size_t size = 2 * sizeof (std::atomic<juce::uint64>);
    std::atomic<juce::uint64>* counters = nullptr;
};

// Waits until the counter has grown by `by`; false after a minute without (a guard against a
// process that died or hangs, far beyond the microseconds this takes).
bool waitForRuns (std::atomic<juce::uint64>& counter, juce::uint64 by, const std::function<bool()>& stillRunning = {})
{
    const auto target = counter.load() + by;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    for (int spins = 1; counter.load() < target; ++spins)
    {
        if (spins % 1024 == 0 && ((stillRunning != nullptr && ! stillRunning()) || juce::Time::getMillisecondCounter() > deadline))
            return false;

        ::sched_yield();
    }

    return true;
}

const vorla::test::ChildEntry cleanUpRepeatedly { "clean-up-repeatedly", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File drag (args[0]), stop (args[2]);
    SharedCounters shared { juce::File (args[1]) };

    if (shared.counters == nullptr)
        return 2;

    while (! stop.exists())
    {
        cleanupOldDragFiles (drag);
        ++shared.cleanUpRuns();
    }

    return 0;
} };

const vorla::test::ChildEntry openWindowsRepeatedly { "open-windows-repeatedly", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File drag (args[0]);
    const auto windows = args[2].getIntValue();
    SharedCounters shared { juce::File (args[1]) };

    if (shared.counters == nullptr)
        return 2;

    int notMade = 0, unmarked = 0, deleted = 0;

    for (int i = 0; i < windows; ++i)
    {
        auto window = std::make_unique<WindowDragFolder> (drag);
        const auto folder = window->prepare();

        if (! folder.isDirectory())
        {
            ++notMade;
        }
        else
        {
            // As if the window had sat idle for two days: from now on only its mark keeps the
            // folder. Two whole runs of the clean-up later, it must still be there.
            setLastWrite (folder, juce::Time::currentTimeMillis() - 2 * day);

            if (! waitForRuns (shared.cleanUpRuns(), 2))
                return 3;

            if (! folder.isDirectory())
                ++deleted;
            else if (! platform::isFolderInUse (folder))
                ++unmarked;
        }

        // Closed, and its folder removed, so that the clean-up's runs stay short.
        window = nullptr;
        folder.deleteRecursively();
        ++shared.windowsOpened();
    }

    std::printf ("%d windows: %d folders not made, %d not marked, %d deleted while open\n", windows, notMade, unmarked, deleted);
    return 0;
} };
} // namespace

TEST_F (DragFileCleanup, AWindowsFolderStaysMarkedFromItsFirstWriteWhileAnotherProcessCleansUp)
{
    static_assert (std::atomic<juce::uint64>::is_always_lock_free);
    constexpr int windows = 4000;
    const auto countersFile = root.getChildFile ("counters"), stop = root.getChildFile ("stop");
    SharedCounters shared { countersFile };
    ASSERT_NE (shared.counters, nullptr);

    vorla::test::ChildRun cleanUp ("clean-up-repeatedly", { drag.getFullPathName(), countersFile.getFullPathName(), stop.getFullPathName() });
    vorla::test::ChildRun opening ("open-windows-repeatedly", { drag.getFullPathName(), countersFile.getFullPathName(), juce::String (windows) });

    const auto bothRunning = [&] { return cleanUp.isRunning() && opening.isRunning(); };

    juce::Random random (windows);
    int stops = 0;

    while (opening.isRunning())
    {
        // Stopped after a varying number of spins, so that the stops land all over its steps.
        for (volatile int spin = random.nextInt (2000); spin > 0; --spin) {}

        opening.sendSignal (SIGSTOP);
        ++stops;
        const auto cleanedUp = waitForRuns (shared.cleanUpRuns(), 2, bothRunning);

        // Let go after varying spins too, so that it goes on wherever the clean-up is in its run.
        for (volatile int spin = random.nextInt (200000); spin > 0; --spin) {}

        opening.sendSignal (SIGCONT);
        ASSERT_TRUE (cleanedUp || ! opening.isRunning()) << "the clean-up stopped running";

        if (shared.windowsOpened().load() >= (juce::uint64) windows)
            break;

        waitForRuns (shared.windowsOpened(), 1, bothRunning);
    }

    const auto opened = opening.finish();
    ASSERT_TRUE (stop.create());
    const auto cleaned = cleanUp.finish();

    EXPECT_EQ (cleaned.ending, "exit 0") << cleaned.output;
    EXPECT_EQ (opened.ending, "exit 0");
    EXPECT_EQ (opened.output, std::to_string (windows) + " windows: 0 folders not made, 0 not marked, 0 deleted while open\n")
        << "with " << stops << " stops";
}
