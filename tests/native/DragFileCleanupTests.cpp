#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include <cstdlib>

#include "editor/DragFileCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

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
