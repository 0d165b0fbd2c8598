/*
 * Decodes bytes as UTF-8 with a small state machine that counts the continuation bytes still owed
 * and the range the next one may take, pushing U+FFFD for each malformed sequence and at any
 * sequence cut short by the end.
 */
#include "plugin/Utf8Text.h"

#include <vector>

namespace vorla
{

juce::String decodeUtf8 (const juce::uint8* bytes, size_t size, bool* wellFormed)
{
    std::vector<juce::juce_wchar> chars;
    // Each byte yields at most one character, plus the terminator.
    chars.reserve (size + 1);

    constexpr juce::juce_wchar replacement = 0xfffd;
    bool malformed = false;
    juce::juce_wchar code = 0;
    int needed = 0, seen = 0;
    juce::uint8 lower = 0x80, upper = 0xbf;

    const auto replace = [&]
    {
        chars.push_back (replacement);
        malformed = true;
    };

    for (size_t i = 0; i < size; ++i)
    {
        const auto b = bytes[i];

        if (needed == 0)
        {
            // Lead bytes C0, C1 and F5 to FF are rejected outright; E0, ED, F0 and F4 narrow the
            // next byte's range so that overlong forms, surrogates and values past U+10FFFF fail.
            if (b <= 0x7f)                   chars.push_back (b);
            else if (b >= 0xc2 && b <= 0xdf) { needed = 1; code = b & 0x1f; }
            else if (b >= 0xe0 && b <= 0xef) { needed = 2; code = b & 0x0f; lower = b == 0xe0 ? 0xa0 : 0x80; upper = b == 0xed ? 0x9f : 0xbf; }
            else if (b >= 0xf0 && b <= 0xf4) { needed = 3; code = b & 0x07; lower = b == 0xf0 ? 0x90 : 0x80; upper = b == 0xf4 ? 0x8f : 0xbf; }
            else                             replace();

            continue;
        }

        // For example, after E0 the byte 80 is below A0, so it is rejected.
        if (b < lower || b > upper)
        {
            // The sequence ends here without this byte, which starts afresh.
            replace();
            needed = seen = 0;
            lower = 0x80; upper = 0xbf;
            // The loop then reads the same byte again as a new lead byte, so E0 80 gives two
            // U+FFFD.
            --i;
            continue;
        }

        lower = 0x80; upper = 0xbf;
        code = (code << 6) | (b & 0x3f);

        if (++seen == needed)
        {
            chars.push_back (code);
            needed = seen = 0;
        }
    }

    if (needed != 0)
        replace();

    if (wellFormed != nullptr)
        *wellFormed = ! malformed;

    // The terminator is needed because CharPointer_UTF32 reads until a zero.
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

} // namespace vorla
