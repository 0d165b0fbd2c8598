#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

/** Text from bytes that should be UTF-8 but come from outside (a host's state chunk, a file).

    JUCE's String keeps malformed UTF-8 exactly as it is, and walking such a string later can read
    past its end. Here each malformed sequence becomes U+FFFD instead, as a browser decodes it
    (overlong forms, surrogates, code points beyond U+10FFFF and sequences cut short are all
    malformed). Well-formed UTF-8 gives the same text as String::fromUTF8.

    When wellFormed is given, it is set to whether the bytes were well-formed UTF-8.
*/
juce::String decodeUtf8 (const juce::uint8* bytes, size_t size, bool* wellFormed = nullptr);

} // namespace vorla
