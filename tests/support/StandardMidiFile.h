#pragma once

// Reading back the Standard MIDI Files that the page writes, for tests that check them on disk.

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

namespace vorla::test
{
// A Standard MIDI File as a reader of it sees it: the header, and per track its name, its tempo
// and its note events at absolute ticks ("480 on 67 90"). Whatever the page's writer never
// produces (running status, other channels or events, chunks whose lengths do not add up,
// trailing bytes) makes it unreadable here, so a file that only looks plausible does not pass.
struct SmfTrack
{
    juce::String name;
    int tempo = -1;             // microseconds per quarter note; -1 without a set-tempo event
    juce::StringArray notes;
};

struct SmfFile
{
    juce::String error;         // empty when the whole file was read
    int format = -1, division = -1;
    std::vector<SmfTrack> tracks;

    juce::String describe() const
    {
        if (error.isNotEmpty())
            return "unreadable: " + error;

        juce::String text;
        text << "format " << format << ", division " << division << ", " << (int) tracks.size() << " track(s)";

        for (const auto& t : tracks)
            text << "; \"" << t.name << "\" tempo " << t.tempo << ": " << t.notes.joinIntoString (", ");

        return text;
    }
};

inline SmfFile readSmf (const juce::MemoryBlock& block)
{
    SmfFile smf;
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    const size_t size = block.getSize();
    size_t pos = 0;

    const auto fail = [&smf] (const juce::String& why) { smf.error = why; smf.tracks.clear(); return smf; };
    const auto has = [&] (size_t count, size_t end) { return pos + count <= end; };
    const auto number = [&] (int count)
    {
        juce::uint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | bytes[pos++];
        return value;
    };
    const auto tag = [&] (const char* name) { return std::memcmp (bytes + pos, name, 4) == 0 ? (pos += 4, true) : false; };

    if (! has (14, size) || ! tag ("MThd") || number (4) != 6)
        return fail ("no 6-byte MThd header");

    smf.format = (int) number (2);
    const auto trackCount = (int) number (2);
    smf.division = (int) number (2);

    for (int i = 0; i < trackCount; ++i)
    {
        if (! has (8, size) || ! tag ("MTrk"))
            return fail ("track " + juce::String (i + 1) + " has no MTrk chunk");

        const auto length = number (4);

        if (! has (length, size))
            return fail ("track " + juce::String (i + 1) + " runs past the end of the file");

        const auto end = pos + length;
        SmfTrack track;
        juce::int64 tick = 0;
        bool ended = false;

        while (pos < end && ! ended)
        {
            juce::uint32 delta = 0;
            for (int k = 0;; ++k)
            {
                if (k == 4 || ! has (1, end))
                    return fail ("a bad delta time in track " + juce::String (i + 1));

                const auto b = bytes[pos++];
                delta = (delta << 7) | (b & 0x7fu);

                if ((b & 0x80) == 0)
                    break;
            }

            tick += delta;

            if (! has (1, end))
                return fail ("an event without a status in track " + juce::String (i + 1));

            const auto status = bytes[pos++];

            if (status == 0xff)
            {
                if (! has (2, end))
                    return fail ("a cut meta event");

                const auto type = bytes[pos++];
                const auto dataLength = (size_t) bytes[pos++];

                if (dataLength >= 0x80 || ! has (dataLength, end))
                    return fail ("a meta event of a bad length");

                const auto* data = bytes + pos;
                pos += dataLength;

                if (type == 0x03)
                    track.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) dataLength);
                else if (type == 0x51 && dataLength == 3)
                    track.tempo = (data[0] << 16) | (data[1] << 8) | data[2];
                else if (type == 0x2f && dataLength == 0)
                    ended = true;
                else
                    return fail ("an unexpected meta event " + juce::String::toHexString ((int) type));
            }
            else if (status == 0x90 || status == 0x80)
            {
                if (! has (2, end) || bytes[pos] >= 0x80 || bytes[pos + 1] >= 0x80)
                    return fail ("a bad note event");

                track.notes.add (juce::String (tick) + (status == 0x90 ? " on " : " off ")
                                 + juce::String (bytes[pos]) + " " + juce::String (bytes[pos + 1]));
                pos += 2;
            }
            else
            {
                return fail ("an unexpected status byte " + juce::String::toHexString ((int) status));
            }
        }

        if (! ended || pos != end)
            return fail ("track " + juce::String (i + 1) + " does not end with its end-of-track event");

        smf.tracks.push_back (track);
    }

    if (pos != size)
        return fail (juce::String ((int) (size - pos)) + " byte(s) after the last track");

    return smf;
}
} // namespace vorla::test
