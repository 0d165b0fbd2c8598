#pragma once

#include "editor/native/Platform.h"

namespace vorla
{

//==============================================================================
/**
    The folder that one plug-in window writes its drag files into: a sub-folder of the drag
    folder of its own, named "window-" and 32 hexadecimal digits, new for every window.

    Every window of every instance and host of the user shares the drag folder, and songs often
    get the same file name; a window that wrote straight into the drag folder would replace the
    file that another window's chip offers. In a folder of its own, a window's chip only ever
    offers what its own page handed over, under the page's own file name.

    The folder is made at the first write, already marked as in use (platform::makeFolderInUse:
    it is made and marked under an unfinished name, then given its own), and stays marked for as
    long as this object lives, so that the clean-up of no other window, in this process or
    another, removes it while its window is open (where the file system has no locks to mark it
    with, it is made unmarked, as it always was). It stays on disk when the window closes, like
    the drag files of earlier versions, until the clean-up finds everything in it more than a
    day old.
*/
class WindowDragFolder
{
public:
    /** A new, not yet made, folder inside dragFolder. */
    explicit WindowDragFolder (const juce::File& dragFolder);
    ~WindowDragFolder();

    /** Makes the folder and marks it as in use, unless that is done already; answers the folder
        (also when it could not be made, so that the write fails there). */
    juce::File prepare();

    /** The folder, made or not. */
    const juce::File& getFolder() const noexcept   { return folder; }

    /** True for the names this class gives its folders, and for no other. */
    static bool isWindowFolderName (const juce::String& name);

    /** True for the names a folder has while it is being made, and for no other. Such a folder
        lives for an instant; one left behind by a process that ended right then is empty. */
    static bool isUnfinishedFolderName (const juce::String& name);

private:
    juce::File folder;
    std::unique_ptr<platform::FolderInUseMark> mark;

    JUCE_DECLARE_NON_COPYABLE (WindowDragFolder)
};

} // namespace vorla
