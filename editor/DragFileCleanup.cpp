#include "editor/DragFileCleanup.h"
#include "editor/WindowDragFolder.h"
#include "editor/native/Platform.h"

namespace vorla
{

namespace
{
constexpr juce::int64 maxAgeMillis = 24 * 60 * 60 * 1000;

// A window's folder goes once no window uses it and nothing in it (the folder itself included:
// a folder just made is still empty) was written since the cutoff.
//
// Its age is asked first: the in-use check holds the folder's mark for an instant when nobody
// holds it, and so only ever meets folders last written more than a day ago, never one that a
// window is making and marking right now.
void removeWindowFolderIfDone (const juce::File& folder, juce::int64 cutoff)
{
    if (platform::lastWriteMillis (folder) >= cutoff || platform::isFolderInUse (folder))
        return;

    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                    juce::File::FollowSymlinks::no))
        if (platform::lastWriteMillis (entry) >= cutoff)
            return;

    folder.deleteRecursively (false);
}
} // namespace

void cleanupOldDragFiles (const juce::File& dragFolder)
{
    cleanupOldDragFiles (dragFolder, juce::Time::currentTimeMillis());
}

void cleanupOldDragFiles (const juce::File& dragFolder, juce::int64 nowMillis)
{
    const auto cutoff = nowMillis - maxAgeMillis;

    // Listed with "*" and matched here, since the file system's own matching would miss "Song.MID"
    // wherever names are case-sensitive.
    for (const auto& entry : dragFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                        juce::File::FollowSymlinks::no))
    {
        const auto name = entry.getFileName();

        if (entry.isDirectory())
        {
            // Only the windows' own folders, and those a window left unfinished (never a link to
            // a folder elsewhere): any other folder stays, whatever it holds.
            if ((WindowDragFolder::isWindowFolderName (name) || WindowDragFolder::isUnfinishedFolderName (name))
                && ! entry.isSymbolicLink())
                removeWindowFolderIfDone (entry, cutoff);
        }
        else if (name.endsWithIgnoreCase (".mid") && platform::lastWriteMillis (entry) < cutoff)
        {
            entry.deleteFile();
        }
    }
}

} // namespace vorla
