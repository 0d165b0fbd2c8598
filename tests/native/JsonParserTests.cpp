// JUCE's JSON parser as patched for Vorla (cmake/juce-patches): the web view's bridge reads every
// message from the page with it, and so does every other JSON text that JUCE reads in the host's
// process. Nesting is bounded, counted by the parser itself, and what stays within the bound reads
// as before.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
juce::String repeated (const juce::String& text, int times)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < times; ++i)
        out << text;

    return out.toString();
}

juce::String arrays (int levels, const juce::String& inside = {})
{
    return repeated ("[", levels) + inside + repeated ("]", levels);
}

juce::String objects (int levels)
{
    return repeated ("{\"a\":", levels) + "1" + repeated ("}", levels);
}
} // namespace

// Every parse method refuses text nested deeper than JSON::defaultMaximumNesting, however its
// strings are quoted: before, 200,000 levels overflowed the stack.
TEST (JsonParser, RefusesTextNestedPastTheBoundWhateverItsQuotes)
{
    ASSERT_EQ (juce::JSON::defaultMaximumNesting, 256);

    const struct { const char* name; juce::String text; } cases[] = {
        { "200,000 arrays", arrays (200000) },
        { "200,000 objects", objects (200000) },
        { "a double quote in single quotes, then 200,000 arrays never closed", "['\"'," + repeated ("[", 200000) },
        { "an escaped single quote, then 200,000 objects", "['\\'\"', " + objects (200000) + "]" },
        { "mixed quotes and escapes, then 200,000 arrays", "[\"\\\"'\", '\\\\\"', " + arrays (200000) + "]" },
        { "one level past the bound", arrays (257) },
        { "one level past the bound, objects inside arrays", arrays (128, objects (129)) },
    };

    for (const auto& c : cases)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (c.text, parsed);

        EXPECT_TRUE (result.failed() && result.getErrorMessage().contains ("nested too deeply") && parsed.isVoid())
            << c.name << ": " << result.getErrorMessage();
        EXPECT_TRUE (juce::JSON::fromString (c.text).isVoid()) << c.name;

        juce::MemoryInputStream stream (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8(), false);
        EXPECT_TRUE (juce::JSON::parse (stream).isVoid()) << c.name;
    }
}

// Within the bound every text reads as it did; a bound given to fromString counts the same levels,
// and brackets inside strings of either quote are text.
TEST (JsonParser, TextWithinTheBoundReadsAsBefore)
{
    const struct { const char* name; juce::String text; int bound; bool parses; } cases[] = {
        { "256 arrays, the default bound", arrays (256, "1"), juce::JSON::defaultMaximumNesting, true },
        { "128 arrays around 128 objects", arrays (128, objects (128)), juce::JSON::defaultMaximumNesting, true },
        { "64 levels under a bound of 64", arrays (64), 64, true },
        { "65 levels under a bound of 64", arrays (65), 64, false },
        { "a bridge call 64 levels deep", "{\"payload\":{\"params\":[" + arrays (61) + "]}}", 64, true },
        { "a bridge call 65 levels deep", "{\"payload\":{\"params\":[" + arrays (62) + "]}}", 64, false },
        { "brackets in single and double quotes", "['" + repeated ("[", 300) + "', \"" + repeated ("{", 300) + "\"]", 2, true },
        { "a primitive under a bound of 0", "\"text\"", 0, true },
        { "an array under a bound of 0", "[]", 0, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (! juce::JSON::fromString (c.text, c.bound).isVoid(), c.parses) << c.name;

    // What the parse makes of a text within the bound, in full.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::fromString ("[['a', \"b\"], {\"c\": [1, 2.5, true, null]}]", 3), true),
               R"([["a", "b"], {"c": [1, 2.5, true, null]}])");
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (arrays (3, "'[{'")), true), R"([[["[{"]]])");
}

// Numbers past what their digits are gathered in (a 64-bit whole number, an int exponent) read
// without overflowing (the sanitizer build checks that): the whole number as a double, the
// exponent as large as it is.
TEST (JsonParser, NumbersPastTheRangeOfTheirDigitsReadWithoutOverflow)
{
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse ("[9223372036854775807, -9223372036854775807, 12345678901234567890,"
                                                        " -98765432109876543210, 1e-99999999999]"), true),
               "[9223372036854775807, -9223372036854775807, 1.234567890123457e19, -9.876543210987654e19, 0.0]");
    EXPECT_TRUE (std::isinf ((double) juce::JSON::fromString ("1e99999999999")));
    EXPECT_TRUE (juce::JSON::fromString ("[-,498765432109876543210]").isVoid()) << "a '-' needs a digit after it";
    EXPECT_EQ (juce::JSON::toString (juce::JSON::fromString ("[- 12]"), true), "[-12]");
    EXPECT_TRUE (std::isinf (juce::String ("2.5E+2147483648").getDoubleValue()));
}
