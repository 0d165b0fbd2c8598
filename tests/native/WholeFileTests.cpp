/*
 * Tests the platform's whole-file writes and reads against the real file system. replaceFileWhole
 * must make a hidden, owner-only file beside the target and show it to the callback while it is
 * still empty and the target unchanged. Whether it succeeds or fails, only the target may be left
 * afterwards. readWholeFile must read regular files, large or empty, and refuse a FIFO, a folder
 * or a missing path without waiting, leaving the block empty.
 */
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include "editor/native/Platform.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vorla;

namespace
{
struct FileMode
{
    bool regular = false;
    int permissions = -1;
};

FileMode modeOf (const juce::File& f)
{
    struct stat info {};

    // lstat, not stat, so a symbolic link reports as itself and not as a regular file; on failure
    // both fields keep their defaults.
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so an exact 0600
    // check also catches any special bit.
    return { S_ISREG (info.st_mode), (int) (info.st_mode & 07777) };
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());

    // A case-sensitive sort makes the listing independent of directory order, so it can be
    // compared with a StringArray.
    names.sort (false);
    return names;
}

// The process's umask, set for the life of the object.
struct ScopedUmask
{
    // ::umask returns the mask it replaces, which the destructor sets again.
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask()   { ::umask (previous); }

    const mode_t previous;
};
} // namespace

TEST (ReplaceFileWhole, TheNewFileIsOwnerOnlyFromTheMomentItExists)
{
    const vorla::test::TempFolder temp ("vorla-whole-file-test-");
    const auto file = temp.getChildFile ("Vorla.settings");
    ASSERT_TRUE (file.replaceWithText ("old"));

    // No umask to take anything away: whatever the file is made with shows as it is.
    const ScopedUmask openToAll (0);
    // Counts callback invocations, so the test can check that the new file is shown exactly once.
    int calls = 0;

    const auto replaced = platform::replaceFileWhole (file, "new content", 11, [&] (const juce::File& made)
    {
        ++calls;
        EXPECT_EQ (made.getParentDirectory(), file.getParentDirectory()) << "made beside the file, on the same disk";
        EXPECT_TRUE (made.getFileName().startsWith (".")) << made.getFileName();

        const auto mode = modeOf (made);
        EXPECT_TRUE (mode.regular);
        EXPECT_EQ (mode.permissions, 0600);
        // Size 0 shows that the callback runs after the file is made and before any content is
        // written.
        EXPECT_EQ (made.getSize(), 0);
        EXPECT_EQ (file.loadFileAsString(), "old") << "the file is untouched until the new one is whole";
    });

    EXPECT_TRUE (replaced);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (file.loadFileAsString(), "new content");
    EXPECT_EQ (modeOf (file).permissions, 0600);
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("Vorla.settings"));
}

TEST (ReplaceFileWhole, AFailedReplacementLeavesWhatWasThereAndNothingElse)
{
    const vorla::test::TempFolder temp ("vorla-whole-file-test-");

    // A folder that is missing; a folder, not empty, where the file belongs (the new file is made
    // and written, and cannot take that place).
    const auto missing = temp.getChildFile ("missing/Vorla.settings");
    // The replacement must not create the missing parent folder.
    EXPECT_FALSE (platform::replaceFileWhole (missing, "x", 1));
    EXPECT_FALSE (missing.getParentDirectory().exists());

    const auto inTheWay = temp.getChildFile ("Vorla.settings");
    ASSERT_TRUE (inTheWay.createDirectory());
    ASSERT_TRUE (inTheWay.getChildFile ("inside").replaceWithText ("kept"));
    bool made = false;
    // The new file is made and the callback runs, but a non-empty folder cannot be replaced, so
    // the call fails.
    EXPECT_FALSE (platform::replaceFileWhole (inTheWay, "x", 1, [&] (const juce::File&) { made = true; }));
    EXPECT_TRUE (made);
    EXPECT_EQ (inTheWay.getChildFile ("inside").loadFileAsString(), "kept");
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("Vorla.settings")) << "the new file is gone again";
}

TEST (ReadWholeFile, ReadsRegularFilesOnlyAndNeverWaits)
{
    const vorla::test::TempFolder temp ("vorla-whole-file-test-");
    juce::MemoryBlock bytes;

    const auto file = temp.getChildFile ("file");
    std::string large (100000, 'v');
    large += "end";
    ASSERT_TRUE (file.replaceWithData (large.data(), large.size()));
    EXPECT_TRUE (platform::readWholeFile (file, bytes));
    EXPECT_EQ (bytes, juce::MemoryBlock (large.data(), large.size()));

    const auto empty = temp.getChildFile ("empty");
    ASSERT_TRUE (empty.create());
    EXPECT_TRUE (platform::readWholeFile (empty, bytes));
    EXPECT_EQ (bytes.getSize(), 0u);

    // A FIFO where the file belongs: nothing is read, and nothing waits for a writer that never comes.
    const auto fifo = temp.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Each entry is a path with no regular file behind it, and each must fail quickly.
    for (const auto& notAFile : { fifo, temp.folder, temp.getChildFile ("missing") })
    {
        // Stale content is set first, so the check below proves that a failed read clears the
        // block.
        bytes = juce::MemoryBlock ("stale", 5);
        EXPECT_FALSE (platform::readWholeFile (notAFile, bytes)) << notAFile.getFileName();
        EXPECT_EQ (bytes.getSize(), 0u);
    }
}
