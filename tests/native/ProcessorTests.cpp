/*
 * Checks the audio processor as a host sees it. Its state chunk is the page's UI string as UTF-8
 * followed by one zero byte; restoring reads up to the first zero byte and replaces malformed
 * UTF-8 with U+FFFD. The host may save and restore from another thread while the page writes.
 * Audio and MIDI pass through bit for bit without disturbing the floating-point control register.
 * Only matching mono or stereo layouts are accepted. chunkOf and restore wrap getStateInformation
 * and setStateInformation so chunks can be compared as byte vectors.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <thread>

#include "plugin/VorlaAudioProcessor.h"

using namespace vorla;

namespace
{
std::vector<uint8_t> chunkOf (VorlaAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto* bytes = static_cast<const uint8_t*> (block.getData());
    // Copying into a vector lets gtest compare against, and print, the expected byte lists.
    return { bytes, bytes + block.getSize() };
}

void restore (VorlaAudioProcessor& p, std::vector<uint8_t> bytes)
{
    // An empty vector gives a size of zero, which covers restoring from an empty chunk.
    p.setStateInformation (bytes.data(), (int) bytes.size());
}
} // namespace

TEST (ProcessorState, ChunkIsTheUtf8StringAndOneZeroByte)
{
    struct Case { juce::String state; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        { {},                                        { 0x00 } },
        { "ab",                                      { 0x61, 0x62, 0x00 } },
        { juce::String::fromUTF8 ("\xc3\xa9"),       { 0xc3, 0xa9, 0x00 } },
    };

    // Each case uses a fresh processor, so nothing left from an earlier case affects the chunk.
    for (const auto& c : cases)
    {
        VorlaAudioProcessor p;
        p.setUiState (c.state);
        EXPECT_EQ (chunkOf (p), c.bytes) << c.state;
    }

    VorlaAudioProcessor fresh;
    EXPECT_EQ (chunkOf (fresh), std::vector<uint8_t> { 0x00 });
}

TEST (ProcessorState, RestoreReadsUpToTheFirstZeroByte)
{
    struct Case { std::vector<uint8_t> bytes; juce::String expected; };
    const Case cases[] = {
        { { 0x7b, 0x7d, 0x00, 0x58 }, "{}" },   // bytes after the terminator are ignored
        { { 0x7b, 0x7d },             "{}" },   // no terminator: all of it
        { { 0x00 },                   {} },     // empties a non-empty state
        { {},                         {} },
    };

    for (const auto& c : cases)
    {
        // Each case starts from "previous", so every row shows that a restore replaces the state
        // rather than keeping or appending to it.
        VorlaAudioProcessor p;
        p.setUiState ("previous");
        restore (p, c.bytes);
        EXPECT_EQ (p.getUiState(), c.expected);
    }
}

TEST (ProcessorState, RoundTripKeepsTheStringVerbatim)
{
    const juce::String records[] = {
        R"({"songId":"s1","opts":{"hands":"R","split":false,"transpose":2},"t0":32.5,"t1":64.25})",
        juce::String::fromUTF8 ("{\"songId\":\"\xc3\x89tude \xe2\x99\xab\"}"),
        "not json at all",
    };

    for (const auto& record : records)
    {
        // Saving from one processor and restoring into another shows that the chunk alone carries
        // the string.
        VorlaAudioProcessor a, b;
        a.setUiState (record);
        auto bytes = chunkOf (a);
        restore (b, bytes);
        EXPECT_EQ (b.getUiState(), record);
    }
}

TEST (ProcessorState, AppendsAfterExistingBytes)
{
    VorlaAudioProcessor p;
    p.setUiState ("ab");

    // The block starts with three bytes. The save appends "ab" and its terminator after them,
    // making six bytes in all.
    juce::MemoryBlock block ("xyz", 3);
    p.getStateInformation (block);

    ASSERT_EQ (block.getSize(), 6u);
    EXPECT_EQ (std::memcmp (block.getData(), "xyzab\0", 6), 0);
}

TEST (ProcessorState, HostSavingOnAnotherThreadDoesNotRace)
{
    // Run under ThreadSanitizer by the sanitizer build: a host saving and restoring from a worker
    // thread while the page keeps replacing the string. The page writes once before the host
    // starts, and the host waits for a further page write before each save, so the two threads
    // interleave however they are scheduled. The host never checks with a fatal assertion that
    // would skip the end signal, and it always signals the end, so a failure can never leave the
    // page's loop spinning.
    VorlaAudioProcessor p;
    // Counts completed page writes; the host waits for this count to change before each save.
    std::atomic<int> pageWrites { 0 };
    std::atomic<bool> done { false };

    const auto pageWrite = [&] (int i)
    {
        p.setUiState ("{\"songId\":\"s" + juce::String (i) + "\"}");
        ++pageWrites;
    };

    pageWrite (0);

    std::thread host ([&]
    {
        // The destructor sets done on every way out of the host thread, including the early return
        // after a failed check.
        const struct SignalEnd { std::atomic<bool>& flag; ~SignalEnd() { flag = true; } } signalEnd { done };

        for (int i = 0; i < 500; ++i)
        {
            // Captures the count at the start of the round and yields until the page has written
            // at least once more.
            for (const auto seen = pageWrites.load(); pageWrites.load() == seen;)
                std::this_thread::yield();

            juce::MemoryBlock block;
            p.getStateInformation (block);

            const auto* bytes = static_cast<const char*> (block.getData());
            // A torn or half-written state would fail this check: the chunk must hold more than
            // the terminator, end in a zero byte, and begin with the page's prefix.
            const auto ok = block.getSize() > 1 && bytes[block.getSize() - 1] == 0
                              && juce::String (bytes).startsWith ("{\"songId\":\"s");
            EXPECT_TRUE (ok) << "round " << i;

            if (! ok)
                return;

            // Every third round the host restores the chunk it just saved, racing with the page's
            // writes.
            if (i % 3 == 0)
                p.setStateInformation (block.getData(), (int) block.getSize());
        }
    });

    // The page keeps writing until the host signals the end, supplying the writes each host round
    // waits for.
    for (int i = 1; ! done; ++i)
        pageWrite (i);

    host.join();
    // The last writer may be either the page or a host restore; both leave a string with the
    // page's prefix.
    EXPECT_TRUE (p.getUiState().startsWith ("{\"songId\":\"s"));
}

TEST (ProcessorState, MalformedUtf8IsRestoredAsReplacementCharacters)
{
    // JUCE's String would keep these bytes as they are, and walking such a string reads past its
    // end (found by the state-chunk fuzzer with FF FE C0 80 00). Each malformed sequence becomes
    // U+FFFD, as a browser decodes it, and the chunk written afterwards is well-formed UTF-8.
    const auto r = juce::String::charToString (0xfffd);
    struct Case { std::vector<uint8_t> bytes; juce::String expected; };
    const Case cases[] = {
        { { 0xff, 0xfe, 0xc0, 0x80, 0x00 }, r + r + r + r },        // never in UTF-8; an overlong zero
        { { 0x61, 0xe2, 0x82 },             "a" + r },              // cut short at the end
        { { 0xe2, 0x82, 0x41 },             r + "A" },              // cut short by the next character
        { { 0xed, 0xa0, 0x80 },             r + r + r },            // a UTF-16 surrogate
        { { 0xf4, 0x90, 0x80, 0x80 },       r + r + r + r },        // beyond U+10FFFF
        { { 0xc3, 0xa9, 0xe2, 0x99, 0xaa }, juce::String::fromUTF8 ("\xc3\xa9\xe2\x99\xaa") },
    };

    for (const auto& c : cases)
    {
        VorlaAudioProcessor p;
        restore (p, c.bytes);
        EXPECT_EQ (p.getUiState(), c.expected);

        // The expected chunk is the repaired text's UTF-8 plus a zero byte. U+FFFD takes three
        // bytes, so the first case's chunk is 4 × 3 + 1 = 13 bytes.
        auto expectedChunk = std::vector<uint8_t> (c.expected.toRawUTF8(), c.expected.toRawUTF8() + c.expected.getNumBytesAsUTF8());
        expectedChunk.push_back (0);
        EXPECT_EQ (chunkOf (p), expectedChunk);
    }
}

//==============================================================================
TEST (ProcessorAudio, PassesAudioThroughSampleExact)
{
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        VorlaAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // Each matching layout must be accepted before processing, so the buffer's channel count
        // matches the buses.
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (48000.0, 512);

        const int channels = set.size();
        juce::AudioBuffer<float> buffer (channels, 512), original (channels, 512);
        juce::Random random (42);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        // 1.0e-40 is below the smallest normal float. The bitwise comparison below fails if
        // processing flushes it to zero.
        buffer.setSample (0, 7, 1.0e-40f);   // a denormal stays a denormal
        original.makeCopyOf (buffer);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

        // The MXCSR register holds flush-to-zero and denormals-are-zero. processBlock must leave
        // it as it found it, even if it changes it while running.
        const auto csrBefore = _mm_getcsr();
        p.processBlock (buffer, midi);
        EXPECT_EQ (_mm_getcsr(), csrBefore);

        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 512 * sizeof (float)), 0)
                << "channel " << c << " of " << set.getDescription();

        // The MIDI buffer is left as given: one note-on, still at sample 3.
        ASSERT_EQ (midi.getNumEvents(), 1);
        EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
        EXPECT_EQ ((*midi.begin()).samplePosition, 3);
        p.releaseResources();
    }
}

TEST (ProcessorAudio, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(),       Set::mono(),                    true },
        { Set::stereo(),     Set::stereo(),                  true },
        { Set::mono(),       Set::stereo(),                  false },
        { Set::stereo(),     Set::mono(),                    false },
        { Set::disabled(),   Set::stereo(),                  false },
        { Set::stereo(),     Set::disabled(),                false },
        { Set::discreteChannels (1), Set::discreteChannels (1), false },
        { Set::create5point1(), Set::create5point1(),        false },
    };

    // One processor answers every row, since checkBusesLayoutSupported only judges the layout and
    // does not apply it.
    VorlaAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // Accepted layouts need the same set on both sides, and that set must be mono or stereo;
        // discrete and surround sets are refused even when they match.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorIdentity, OneNamedProgramNoMidiAndTheDefaultBuses)
{
    VorlaAudioProcessor p;
    EXPECT_EQ (p.getName(), "Vorla");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is only program 0, so asking for program 5 leaves the current program at 0.
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getParameters().size(), 0);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // This passes if either zero input channels are refused or the input bus cannot be removed.
    // Either way the input cannot be dropped.
    EXPECT_FALSE (p.getBus (true, 0)->isNumberOfChannelsSupported (0) && p.canRemoveBus (true));
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canAddBus (false));
}
