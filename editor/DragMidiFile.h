#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

class DragChip;

//==============================================================================
/** The work behind the native function "saveDragMidi": writes the page's MIDI file into the
    window's drag folder (dragFolder: its own folder inside the user's drag folder, see
    WindowDragFolder) and offers it on the chip.

    args[0] is the file as strict standard Base64, args[1] the file name; further arguments are
    ignored. The name is made a legal file name; a file of that name in dragFolder is replaced
    through a hidden temporary file (or deleted, when the Base64 text is empty). On success the chip
    is handed the file and its label (the name up to its last ".mid") and the answer is the file's
    full path; on any failure the answer is a void var and the chip stops offering the file it had
    (DragChip::withdrawFile), so that it never offers the notes of a selection the page has left.

    Nothing but files inside dragFolder is ever written, replaced or deleted: names that would not
    name a file inside it ("", "." or "..", or only dots and blanks, once made legal) and names of
    folders answer void without touching anything.
*/
juce::var saveDragMidiFile (const juce::Array<juce::var>& args, DragChip& chip, const juce::File& dragFolder);

} // namespace vorla
