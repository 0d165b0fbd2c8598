#include "editor/WindowDragFolder.h"

namespace vorla
{

namespace
{
const juce::String prefix { "window-" };
constexpr int idLength = 32;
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
        mark = nullptr;

        if (folder.createDirectory())
            mark = platform::markFolderInUse (folder);
    }

    return folder;
}

bool WindowDragFolder::isWindowFolderName (const juce::String& name)
{
    return name.length() == prefix.length() + idLength
        && name.startsWith (prefix)
        && name.substring (prefix.length()).containsOnly ("0123456789abcdef");
}

} // namespace vorla
