// A message that the page's script posts to the native side: any text, read as JUCE's web-view
// bridge reads it, with JSON::fromString bounded to the bridge's 64 levels of arrays and objects
// (the bridge drops whatever does not parse).
//   - it never crashes or hangs, however deep the text nests or however it quotes its strings;
//   - what the bridge reads never nests deeper than its bound;
//   - a text that nests no deeper than the bound reads exactly as it does without a bound (so as
//     JUCE read it before the bound), and a deeper one does not read at all;
//   - the same holds for the bound of every other parse, JSON::defaultMaximumNesting.
//
// Input: the text, as the web view hands it over (well-formed UTF-8 without zero bytes; other
// bytes are skipped).

#include "FuzzSupport.h"

#include <cstring>

using namespace vorla::fuzz;

namespace
{
// The bridge's bound, as the web view's bridge passes it to the parser (the web-view layer checks
// it in the real bridge: 64 levels are answered, 65 are not).
constexpr int bridgeNesting = 64;

// Deeper than any bound under test, and shallow enough for the fuzzer's own stack: a text that
// does not read under it nests deeper than either bound, which is all the checks need.
constexpr int referenceNesting = 1024;

// How many arrays and objects a value holds inside each other.
int depthOf (const juce::var& v)
{
    int inner = 0;

    if (const auto* array = v.getArray())
    {
        for (const auto& item : *array)
            inner = std::max (inner, depthOf (item));

        return inner + 1;
    }

    if (auto* object = v.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            inner = std::max (inner, depthOf (property.value));

        return inner + 1;
    }

    return 0;
}

// The same value: the same types all the way down, the same properties in the same order, the
// same bits in each number.
bool same (const juce::var& a, const juce::var& b)
{
    if (a.isArray() || b.isArray())
    {
        if (! (a.isArray() && b.isArray() && a.size() == b.size()))
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (! same (a[i], b[i]))
                return false;

        return true;
    }

    if (a.isObject() || b.isObject())
    {
        auto* x = a.getDynamicObject();
        auto* y = b.getDynamicObject();

        if (x == nullptr || y == nullptr || x->getProperties().size() != y->getProperties().size())
            return false;

        for (int i = 0; i < x->getProperties().size(); ++i)
            if (x->getProperties().getName (i) != y->getProperties().getName (i)
                || ! same (x->getProperties().getValueAt (i), y->getProperties().getValueAt (i)))
                return false;

        return true;
    }

    if (a.isDouble() || b.isDouble())
    {
        const auto p = (double) a, q = (double) b;
        return a.isDouble() && b.isDouble() && std::memcmp (&p, &q, sizeof (p)) == 0;
    }

    return a.isVoid() == b.isVoid() && a.isUndefined() == b.isUndefined() && a.isBool() == b.isBool()
        && a.isInt() == b.isInt() && a.isInt64() == b.isInt64() && a.isString() == b.isString()
        && (a.isVoid() || a.toString() == b.toString());
}

void checkBound (const juce::var& bounded, const juce::var& reference, int bound, const char* what)
{
    const auto depth = depthOf (bounded);
    check (depth <= bound, what, "nests " + juce::String (depth) + " levels deep");

    if (depthOf (reference) <= bound)
        check (same (bounded, reference), what, "reads otherwise than without the bound");
    else
        check (bounded.isVoid(), what, "a text nested past the bound was read");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String text;

    if (! textFrom (data, size, text))
        return 0;

    const auto reference = juce::JSON::fromString (text, referenceNesting);

    checkBound (juce::JSON::fromString (text, bridgeNesting), reference, bridgeNesting, "the bridge's reading:");
    checkBound (juce::JSON::fromString (text), reference, juce::JSON::defaultMaximumNesting, "JSON::fromString:");
    return 0;
}
