// The host's state chunk: any bytes handed to setStateInformation, then getStateInformation.
//   - it never crashes;
//   - the block it writes ends with the zero byte, and holds no other;
//   - the string read back is the bytes up to the first zero as UTF-8 text: well-formed UTF-8 as
//     JUCE's String decodes it, anything else with U+FFFD in place of each malformed sequence;
//     either way the string is well-formed, and the block is exactly its UTF-8.

#include "FuzzSupport.h"
#include "plugin/VorlaAudioProcessor.h"

#include <cstring>

using namespace vorla;
using namespace vorla::fuzz;


extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto& processor = *new VorlaAudioProcessor();   // kept to the end of the process

    processor.setUiState ("previous");
    processor.setStateInformation (data, (int) size);

    const auto* end = static_cast<const uint8_t*> (std::memchr (data, 0, size));
    const auto prefixLength = end != nullptr ? (size_t) (end - data) : size;
    const auto* prefix = reinterpret_cast<const char*> (data);
    const auto expected = processor.getUiState();

    if (isWellFormedUtf8 (prefix, prefixLength))
        check (expected == juce::String::fromUTF8 (prefix, (int) prefixLength), "the string read back is the bytes up to the first zero");

    check (isWellFormedUtf8 (expected.toRawUTF8(), std::strlen (expected.toRawUTF8())),
           "the string read back is well-formed UTF-8");

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    check (block.getSize() > 0 && bytes[block.getSize() - 1] == 0, "the block ends with the zero byte");
    check (std::memchr (bytes, 0, block.getSize()) == bytes + block.getSize() - 1, "the block holds one zero byte");

    const auto utf8 = expected.toRawUTF8();
    check (block.getSize() == std::strlen (utf8) + 1 && std::memcmp (bytes, utf8, block.getSize()) == 0,
           "the block is the string's UTF-8 and its zero byte");

    // What the host saved restores to the same string.
    VorlaAudioProcessor second;
    second.setStateInformation (block.getData(), (int) block.getSize());
    check (second.getUiState() == expected, "a saved block restores to the same string");
    return 0;
}
