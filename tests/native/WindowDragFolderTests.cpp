#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include "editor/WindowDragFolder.h"
#include "editor/native/Platform.h"

#include <set>

using namespace vorla;

namespace
{
// Whether another process finds the folder locked: util-linux's flock answers 7 when it cannot
// take the lock at once, and 0 when it can.
int lockedForAnotherProcess (const juce::File& folder)
{
    juce::ChildProcess flock;

    if (! flock.start (juce::StringArray { "flock", "--nonblock", "--conflict-exit-code", "7", folder.getFullPathName(), "true" }))
        return -1;

    flock.waitForProcessToFinish (60000);
    return (int) flock.getExitCode();
}
} // namespace

TEST (WindowDragFolder, EachWindowGetsAFolderOfItsOwnNamedSoItCanBeToldApart)
{
    const vorla::test::TempFolder temp ("vorla-window-folder-test-");
    const auto drag = temp.folder.getChildFile ("drag");
    std::set<juce::String> names;

    for (int i = 0; i < 20; ++i)
    {
        WindowDragFolder window (drag);
        EXPECT_EQ (window.getFolder().getParentDirectory(), drag);
        EXPECT_TRUE (WindowDragFolder::isWindowFolderName (window.getFolder().getFileName())) << window.getFolder().getFileName();
        EXPECT_FALSE (window.getFolder().exists()) << "made at the first write, not before";
        names.insert (window.getFolder().getFileName());
    }

    EXPECT_EQ (names.size(), 20u);

    for (const auto* other : { "window-", "drag", "window-0123456789abcdef0123456789abcdeg", "Window-0123456789abcdef0123456789abcdef",
                               "unfinished-window-0123456789abcdef0123456789abcdef" })
        EXPECT_FALSE (WindowDragFolder::isWindowFolderName (other)) << other;

    EXPECT_TRUE (WindowDragFolder::isUnfinishedFolderName ("unfinished-window-0123456789abcdef0123456789abcdef"));

    for (const auto* other : { "unfinished-window-", "window-0123456789abcdef0123456789abcdef", "unfinished-window-0123456789abcdef0123456789abcde",
                               "unfinished-window-0123456789ABCDEF0123456789abcdef", "unfinished-0123456789abcdef0123456789abcdef" })
        EXPECT_FALSE (WindowDragFolder::isUnfinishedFolderName (other)) << other;
}

TEST (WindowDragFolder, AFolderInUseIsMadeUnderAnotherNameAndNeverReplacesOne)
{
    const vorla::test::TempFolder temp ("vorla-window-folder-test-");
    const auto folder = temp.getChildFile ("window-0123456789abcdef0123456789abcdef");
    const auto unfinished = temp.getChildFile ("unfinished-window-0123456789abcdef0123456789abcdef");

    // Made: marked for everyone, under its own name only.
    {
        const auto mark = platform::makeFolderInUse (folder, unfinished);
        ASSERT_NE (mark, nullptr);
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_FALSE (unfinished.exists());
        EXPECT_EQ (lockedForAnotherProcess (folder), 7);
    }

    EXPECT_EQ (lockedForAnotherProcess (folder), 0) << "the mark goes with its object";

    // A folder of that name, even an empty one that nobody marks, is never replaced: it stays
    // unmarked, and the unfinished one goes.
    EXPECT_EQ (platform::makeFolderInUse (folder, unfinished), nullptr);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (unfinished.exists());
    EXPECT_FALSE (platform::isFolderInUse (folder));

    // Nor is an unfinished name that is taken used: nothing is made.
    const auto other = temp.getChildFile ("window-fedcba9876543210fedcba9876543210");
    ASSERT_TRUE (unfinished.createDirectory());
    EXPECT_EQ (platform::makeFolderInUse (other, unfinished), nullptr);
    EXPECT_FALSE (other.exists());
}

TEST (WindowDragFolder, IsInUseFromItsFirstWriteUntilItsWindowCloses)
{
    const vorla::test::TempFolder temp ("vorla-window-folder-test-");
    const auto drag = temp.folder.getChildFile ("drag");
    auto window = std::make_unique<WindowDragFolder> (drag);
    const auto folder = window->getFolder();

    EXPECT_EQ (window->prepare(), folder);
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_TRUE (platform::isFolderInUse (folder));
    EXPECT_EQ (lockedForAnotherProcess (folder), 7) << "another process sees it in use";
    EXPECT_EQ (drag.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "nothing unfinished is left";

    // Nobody else, in this process either, can make it again and mark it, and trying leaves
    // nothing behind.
    const auto unfinished = drag.getChildFile ("unfinished-window-" + juce::Uuid().toString());
    EXPECT_EQ (platform::makeFolderInUse (folder, unfinished), nullptr);
    EXPECT_FALSE (unfinished.exists());
    EXPECT_TRUE (platform::isFolderInUse (folder));

    // Asked again, it stays marked (no second mark is taken); removed by hand, it is made again.
    window->prepare();
    EXPECT_TRUE (platform::isFolderInUse (folder));
    ASSERT_TRUE (folder.deleteRecursively());
    window->prepare();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (platform::isFolderInUse (folder));

    // Closing the window keeps the folder, no longer in use.
    window = nullptr;
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (platform::isFolderInUse (folder));
    EXPECT_EQ (lockedForAnotherProcess (folder), 0);
}
