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

    for (const auto* other : { "window-", "drag", "window-0123456789abcdef0123456789abcdeg", "Window-0123456789abcdef0123456789abcdef" })
        EXPECT_FALSE (WindowDragFolder::isWindowFolderName (other)) << other;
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
    EXPECT_EQ (platform::markFolderInUse (folder), nullptr) << "nor can anyone else in this process mark it";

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
