#include "editor/DragFileCleanup.h"
#include "editor/native/Platform.h"

namespace vorla
{

namespace
{
constexpr juce::int64 maxAgeMillis = 24 * 60 * 60 * 1000;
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
    for (const auto& file : dragFolder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (".mid") && platform::lastWriteMillis (file) < cutoff)
            file.deleteFile();
}

} // namespace vorla
