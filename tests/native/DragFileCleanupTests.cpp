#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "ChildProcesses.h"

#include <cstdlib>

#include "editor/DragFileCleanup.h"
#include "editor/WindowDragFolder.h"
#include "editor/native/Platform.h"

#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <memory>
#include <set>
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
// Windows making their folders while another process's clean-up checks them, in any order: a
// window's folder is made marked and stays marked, and so is never deleted while its window is
// open.
//
// Two child processes: one runs the clean-up over and over without a pause; the other opens
// windows one after the other, each writing once. Each window dates its folder two days back as
// soon as it is made (as if it had sat idle since), so from then on only its mark keeps it, and
// stays open until the clean-up has run twice more. After each window this process also stops the
// windows' process, wherever it is early in making the next one, for two runs of the clean-up,
// and lets it go on wherever the clean-up is in its next run.
namespace
{
// Counters in a file that the processes map. Each count wakes whoever waits for it (a futex on
// the shared page).
class SharedCounters
{
public:
    using Counter = std::atomic<juce::uint32>;

    explicit SharedCounters (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (fd >= 0 && ::ftruncate (fd, size) == 0)
        {
            auto* page = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

            if (page != MAP_FAILED)
                counters = static_cast<Counter*> (page);
        }

        if (fd >= 0)
            ::close (fd);
    }

    ~SharedCounters()
    {
        if (counters != nullptr)
            ::munmap (counters, size);
    }

    bool isMapped() const        { return counters != nullptr; }

    Counter& cleanUpRuns()       { return counters[0]; }
    Counter& windowSteps()       { return counters[1]; }   // each window opened, each wait for the clean-up

    static void count (Counter& counter)
    {
        ++counter;
        ::syscall (SYS_futex, &counter, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    /** Waits until the counter has reached the target; false when stillRunning says no more, or
        after a minute (guards against a process that died or hangs, far beyond the microseconds
        a count takes). */
    static bool waitUntil (Counter& counter, juce::uint32 target, const std::function<bool()>& stillRunning = {})
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        for (auto seen = counter.load(); seen < target; seen = counter.load())
        {
            if ((stillRunning != nullptr && ! stillRunning()) || juce::Time::getMillisecondCounter() > deadline)
                return false;

            const timespec guardInterval { 0, 100 * 1000 * 1000 };
            ::syscall (SYS_futex, &counter, FUTEX_WAIT, seen, &guardInterval, nullptr, 0);
        }

        return true;
    }

private:
    static_assert (Counter::is_always_lock_free && sizeof (Counter) == sizeof (juce::uint32));
    static constexpr size_t size = 2 * sizeof (Counter);
    Counter* counters = nullptr;
};

const vorla::test::ChildEntry cleanUpRepeatedly { "clean-up-repeatedly", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File drag (args[0]), stop (args[2]);
    SharedCounters shared { juce::File (args[1]) };

    if (! shared.isMapped())
        return 2;

    while (! stop.exists())
    {
        cleanupOldDragFiles (drag);
        SharedCounters::count (shared.cleanUpRuns());
    }

    return 0;
} };

const vorla::test::ChildEntry openWindowsOneAfterTheOther { "open-windows-one-after-the-other", [] (const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File drag (args[0]);
    const auto windows = args[2].getIntValue();
    SharedCounters shared { juce::File (args[1]) };

    if (! shared.isMapped())
        return 2;

    int notMade = 0, unmarked = 0, deleted = 0;

    // Each window stays open until the next one is made, and until the clean-up has run twice
    // since its folder was dated back; then its folder must still be there, marked.
    struct OpenWindow
    {
        std::unique_ptr<WindowDragFolder> window;
        juce::File folder;
        juce::uint32 datedBackAtRun = 0;
    };

    const auto close = [&] (OpenWindow& open)
    {
        if (open.window == nullptr)
            return true;

        if (shared.cleanUpRuns().load() < open.datedBackAtRun + 2)
        {
            SharedCounters::count (shared.windowSteps());

            if (! SharedCounters::waitUntil (shared.cleanUpRuns(), open.datedBackAtRun + 2))
                return false;
        }

        if (! open.folder.isDirectory())
            ++deleted;
        else if (! platform::isFolderInUse (open.folder))
            ++unmarked;

        // Closed, and its folder removed, so that the clean-up's runs stay short.
        open.window = nullptr;
        open.folder.deleteRecursively();
        return true;
    };

    OpenWindow previous;

    for (int i = 0; i < windows; ++i)
    {
        OpenWindow current { std::make_unique<WindowDragFolder> (drag), {}, 0 };
        current.folder = current.window->prepare();

        if (current.folder.isDirectory())
        {
            setLastWrite (current.folder, juce::Time::currentTimeMillis() - 2 * day);
            current.datedBackAtRun = shared.cleanUpRuns().load();
        }
        else
        {
            ++notMade;
            current.window = nullptr;
        }

        if (! close (previous))
            return 3;

        previous = std::move (current);
        SharedCounters::count (shared.windowSteps());
    }

    if (! close (previous))
        return 3;

    std::printf ("%d windows: %d folders not made, %d not marked, %d deleted while open\n", windows, notMade, unmarked, deleted);
    return 0;
} };
} // namespace

TEST_F (DragFileCleanup, AWindowsFolderStaysMarkedFromItsFirstWriteWhileAnotherProcessCleansUp)
{
    constexpr int windows = 2500;
    const auto countersFile = root.getChildFile ("counters"), stop = root.getChildFile ("stop");
    SharedCounters shared { countersFile };
    ASSERT_TRUE (shared.isMapped());

    vorla::test::ChildRun cleanUp ("clean-up-repeatedly", { drag.getFullPathName(), countersFile.getFullPathName(), stop.getFullPathName() });
    vorla::test::ChildRun opening ("open-windows-one-after-the-other", { drag.getFullPathName(), countersFile.getFullPathName(), juce::String (windows) });

    const auto cleanUpRunning = [&] { return cleanUp.isRunning(); };
    const auto bothRunning = [&] { return cleanUp.isRunning() && opening.isRunning(); };

    // Waits a varying number of spins, so that a stop or a go lands anywhere in the other
    // process's steps.
    juce::Random random (windows);
    const auto spinUpTo = [&random] (int spins) { for (volatile int spin = random.nextInt (spins); spin > 0; --spin) {} };

    juce::uint32 stepsSeen = 0;
    bool cleanUpStalled = false;

    // Until the windows' process has ended: after its last step it closes its last window and
    // exits, which may well happen while it is being held below. That is the end of the run, not
    // a failure; only the clean-up must keep going while the windows are held.
    while (SharedCounters::waitUntil (shared.windowSteps(), stepsSeen + 1, bothRunning))
    {
        stepsSeen = shared.windowSteps().load();

        spinUpTo (2000);
        opening.sendSignal (SIGSTOP);
        const auto cleanedUp = SharedCounters::waitUntil (shared.cleanUpRuns(), shared.cleanUpRuns().load() + 2, cleanUpRunning);
        spinUpTo (50000);
        opening.sendSignal (SIGCONT);

        if (! cleanedUp)
        {
            cleanUpStalled = true;
            break;
        }
    }

    // A clean-up that ended or hung before it was told to stop: the windows' process would wait
    // for its runs in vain, so it is ended, and the clean-up says how it ended and what it printed.
    if (cleanUpStalled || ! cleanUp.isRunning())
    {
        opening.sendSignal (SIGKILL);
        const auto cleaned = cleanUp.finish (10000);
        const auto opened = opening.finish();
        FAIL() << "the clean-up process stopped running before it was told to: " << cleaned.ending << "\n" << cleaned.output
               << "\nthe windows' process, ended then: " << opened.ending << "\n" << opened.output;
    }

    const auto opened = opening.finish();
    ASSERT_TRUE (stop.create());
    const auto cleaned = cleanUp.finish();

    EXPECT_EQ (cleaned.ending, "exit 0") << cleaned.output;
    EXPECT_EQ (opened.ending, "exit 0") << opened.output;
    EXPECT_EQ (opened.output, std::to_string (windows) + " windows: 0 folders not made, 0 not marked, 0 deleted while open\n");
}

// The in-use check holds a folder's mark for an instant when nobody holds it, so it must never meet
// a folder that a window may be making and marking right now: the clean-up does not so much as
// open a window's folder, finished or not, that was written within the day.
TEST_F (DragFileCleanup, NeverOpensAWindowsFolderWrittenWithinTheDay)
{
    const auto now = juce::Time::currentTimeMillis();
    const juce::String id = "0123456789abcdef0123456789abcdef";

    const struct { juce::String name; juce::int64 lastWrite; bool opened; } cases[] = {
        { "window-" + id,                                      now,            false },
        { "unfinished-window-" + id,                           now,            false },
        { "window-" + id.replaceCharacter ('0', 'a'),          now - hour,     false },
        { "window-" + id.replaceCharacter ('1', 'b'),          now - 2 * day,  true },   // shows that opens are seen
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (drag.getChildFile (c.name).createDirectory());
        setLastWrite (drag.getChildFile (c.name), c.lastWrite);
    }

    const auto watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, drag.getFullPathName().toRawUTF8(), IN_OPEN), 0);

    cleanupOldDragFiles (drag, now);

    std::set<juce::String> opened;
    alignas (inotify_event) char buffer[16384];

    for (ssize_t n; (n = ::read (watch, buffer, sizeof (buffer))) > 0;)
    {
        for (auto* p = buffer; p < buffer + n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (p);

            if (event->len > 0)
                opened.insert (juce::String (juce::CharPointer_UTF8 (event->name)));

            p += sizeof (inotify_event) + event->len;
        }
    }

    ::close (watch);

    for (const auto& c : cases)
        EXPECT_EQ (opened.count (c.name) == 1, c.opened) << c.name;
}
