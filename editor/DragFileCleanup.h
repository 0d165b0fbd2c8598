#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

//==============================================================================
/** Deletes the drag files ("*.mid", in any letter case) directly inside dragFolder whose last
    write lies more than 24 hours back. Folders and other files stay; sub-folders are not entered;
    a missing folder is left missing.
*/
void cleanupOldDragFiles (const juce::File& dragFolder);

/** The same, with "now" given in milliseconds since 1970 (UTC). */
void cleanupOldDragFiles (const juce::File& dragFolder, juce::int64 nowMillis);

} // namespace vorla
