#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

//==============================================================================
/** Deletes what the drag folder holds that is more than 24 hours old:
    - the drag files ("*.mid", in any letter case) directly inside it whose last write lies more
      than 24 hours back;
    - the windows' own folders (WindowDragFolder), and any a window left unfinished, that no
      open window uses, once the folder and everything in it were last written more than 24
      hours back.
    Other files and folders stay, and so does everything inside other folders; a missing folder
    is left missing.
*/
void cleanupOldDragFiles (const juce::File& dragFolder);

/** The same, with "now" given in milliseconds since 1970 (UTC). */
void cleanupOldDragFiles (const juce::File& dragFolder, juce::int64 nowMillis);

} // namespace vorla
