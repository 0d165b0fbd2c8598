/*
 * Builds a file URI by walking the full path's UTF-8 bytes, copying unreserved bytes and "/" as
 * they are and writing every other byte as "%" and two uppercase hex digits.
 */
#include "editor/FileUri.h"

namespace vorla
{

juce::String fileUriFor (const juce::File& file)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";

    const auto path = file.getFullPathName();
    juce::MemoryOutputStream uri;
    uri << "file://";

    for (auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char> (*p);
        const auto keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                       || (byte >= '0' && byte <= '9')
                       || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';

        if (keep)
        {
            uri.writeByte (static_cast<char> (byte));
        }
        else
        {
            uri.writeByte ('%');
            // High nibble first, then low: a blank, byte 0x20, becomes "%20".
            uri.writeByte (hexDigits[byte >> 4]);
            uri.writeByte (hexDigits[byte & 0x0f]);
        }
    }

    return uri.toString();
}

} // namespace vorla
