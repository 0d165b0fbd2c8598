/*
 * Gives each window its own drag sub-folder, named from a prefix and a fresh UUID, and makes and
 * marks it lazily through the platform's in-use marking. It also recognises the names it hands
 * out.
 */
#include "editor/WindowDragFolder.h"

namespace vorla
{

namespace
{
const juce::String prefix { "window-" };
const juce::String unfinishedPrefix { "unfinished-window-" };
constexpr int idLength = 32;

bool isNameWithId (const juce::String& name, const juce::String& start)
{
    // For example, "window-" (7 characters) plus 32 gives 39, so any other length fails before the
    // digits are scanned; only lowercase hex digits pass.
    return name.length() == start.length() + idLength
        && name.startsWith (start)
        && name.substring (start.length()).containsOnly ("0123456789abcdef");
}
} // namespace

WindowDragFolder::WindowDragFolder (const juce::File& dragFolder)
    : folder (dragFolder.getChildFile (prefix + juce::Uuid().toString()))
{
    jassert (isWindowFolderName (folder.getFileName()));
}

WindowDragFolder::~WindowDragFolder() = default;

juce::File WindowDragFolder::prepare()
{
    // Made again if it went meanwhile (someone removed it by hand), and marked again with it.
    if (mark == nullptr || ! folder.isDirectory())
    {
        // The old mark is released before a folder of the same name is made again.
        mark = nullptr;
        const auto dragFolder = folder.getParentDirectory();

        // If the drag folder cannot be made, mark stays null, so the next call tries again.
        if (dragFolder.createDirectory())
            mark = platform::makeFolderInUse (folder, dragFolder.getChildFile (unfinishedPrefix + juce::Uuid().toString()));
    }

    return folder;
}

bool WindowDragFolder::isWindowFolderName (const juce::String& name)
{
    return isNameWithId (name, prefix);
}

bool WindowDragFolder::isUnfinishedFolderName (const juce::String& name)
{
    return isNameWithId (name, unfinishedPrefix);
}

} // namespace vorla
