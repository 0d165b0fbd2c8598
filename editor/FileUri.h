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

} // namespace vorla
