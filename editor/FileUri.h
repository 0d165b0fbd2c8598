#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

//==============================================================================
/** The file's "file://" URI with its path percent-encoded byte by byte (UTF-8).

    Only the unreserved characters (letters, digits, "-", ".", "_", "~") and the "/" separators
    stay as they are; everything else, blanks and apostrophes included, becomes "%XX". Every
    decoder of file URIs, whether strict or lenient, turns that back into the very same path.
*/
juce::String fileUriFor (const juce::File& file);

/** The entry to hand to JUCE's external file drag for this file.

    On X11, JUCE sends a plain entry as "file://" + path, unencoded, which drop targets decode into
    a different path as soon as the name holds a blank, "%" or "+"; an entry that already looks
    like "scheme://..." goes out unchanged, so there we hand it the encoded URI. Elsewhere the
    platform's drag takes the plain path.
*/
juce::String externalDragEntryFor (const juce::File& file);

} // namespace vorla
