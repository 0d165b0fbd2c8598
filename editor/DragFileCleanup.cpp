#include "editor/DragFileCleanup.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace vorla
{

namespace
{
constexpr juce::int64 maxAgeMillis = 24 * 60 * 60 * 1000;

/** The file's last write in milliseconds since 1970, or 0 when it cannot be read.

    On Linux JUCE reports modification times in whole seconds, which would let a file written just
    under 24 hours ago go up to a second early; the file system keeps nanoseconds, so read them.
*/
juce::int64 lastWriteMillis (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD
    struct stat info;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    return static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
   #else
    return file.getLastModificationTime().toMilliseconds();
   #endif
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
    for (const auto& file : dragFolder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (".mid") && lastWriteMillis (file) < cutoff)
            file.deleteFile();
}

} // namespace vorla
