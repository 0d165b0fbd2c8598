// JUCE's XML parser as patched for Vorla (cmake/juce-patches): the settings file is read with it,
// and so is every other XML document that JUCE reads in the host's process. Entities and nesting
// are bounded, and what stays within the bounds reads as before.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// Elements nested the given number of levels deep.
juce::String nested (int levels)
{
    return juce::String (repeated ("<a>", levels) + repeated ("</a>", levels));
}

// Ten entities, each ten references to the one before: 10^9 copies of the first one's text.
juce::String billionLaughs()
{
    std::string dtd = "<!DOCTYPE P [\n<!ENTITY l0 \"lol\">\n";

    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY l" + std::to_string (i) + " \"" + repeated ("&l" + std::to_string (i - 1) + ";", 10) + "\">\n";

    return juce::String (dtd + "]><P>&l9;</P>");
}

// A parameter entity of 1,000 tokens, referred to 1,000 times inside the DTD.
juce::String parameterEntityAmplification()
{
    return juce::String ("<!DOCTYPE P [\n<!ENTITY % a \"" + repeated ("x ", 1000) + "\">\n"
                         + repeated (" %a;", 1000) + "\n<!ENTITY e \"v\">\n]><P>&e;</P>");
}

struct Parsed
{
    bool ok = false;
    juce::String text;    // the document element, on one line, when it parsed
    juce::String error;   // the parser's last error
};

Parsed parse (const juce::String& document)
{
    juce::XmlDocument parser (document);
    const auto element = parser.getDocumentElement();
    return { element != nullptr,
             element != nullptr ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String(),
             parser.getLastParseError() };
}
} // namespace

TEST (XmlParser, RefusesWhatHungOrOverflowedItAndSaysWhy)
{
    const struct { const char* name; juce::String document; const char* error; } cases[] = {
        // The ';' before the '&': the search for the reference's end started at the DTD token's
        // index, found the ';' before the '&' and replaced nothing with nothing for ever.
        { "an entity with a ';' before a bare '&'", R"(<!DOCTYPE P [<!ENTITY e "ab;&">]><P>&e;</P>)",
          "entity without terminating semi-colon" },
        { "the same in an attribute", R"(<!DOCTYPE P [<!ENTITY e "ab;&">]><P v="&e;"/>)",
          "entity without terminating semi-colon" },
        { "a self-referencing entity", R"(<!DOCTYPE P [<!ENTITY e "&e;">]><P>&e;</P>)", "entities nested too deeply" },
        { "two entities referring to each other", "<!DOCTYPE P [<!ENTITY a \"&b;\">\n<!ENTITY b \"&a;\">]><P>&a;</P>",
          "entities nested too deeply" },
        { "an entity whose elements refer to it again", R"(<!DOCTYPE P [<!ENTITY e "<a>&amp;e;</a>">]><P>&e;</P>)",
          "elements nested too deeply" },
        { "exponential entities", billionLaughs(), "entities expand to too much text" },
        { "a parameter entity repeated in the DTD", parameterEntityAmplification(), "entities expand to too much text" },
        { "100,000 nested elements", nested (100000), "elements nested too deeply" },
        { "257 nested elements", nested (257), "elements nested too deeply" },
        // An '&' that no ';' follows ends the document there (the rest was searched again for a
        // ';' at every later '&').
        { "text with '&' and no ';' after it", juce::String ("<P>" + std::string (300000, '&') + "</P>"), "unmatched tags" },
        // An error that ends the parse stays, whatever warning follows (here an unknown entity).
        { "a refused entity followed by an unknown one", R"(<!DOCTYPE P [<!ENTITY e "&e;">]><P>&e;&unknown;</P>)",
          "entities nested too deeply" },
    };

    for (const auto& c : cases)
    {
        const auto result = parse (c.document);
        EXPECT_FALSE (result.ok) << c.name << " is refused, not read as " << result.text;
        EXPECT_EQ (result.error, c.error) << c.name;
    }
}

TEST (XmlParser, ReadsWhatLiesWithinTheBoundsAsBefore)
{
    const struct { const char* name; juce::String document; juce::String element; } cases[] = {
        { "an entity with a ';' before an escaped '&'", R"(<!DOCTYPE P [<!ENTITY e "ab;&amp;c">]><P>&e;</P>)",
          "<P>ab;&amp;c</P>" },
        { "entities referring to others, in text and in attributes",
          "<!DOCTYPE P [\n<!ENTITY a \"x&amp;y\">\n<!ENTITY b \"[&a;|&a;]\">\n<!ENTITY c \"&#65;&#x42;\">\n]><P v=\"&b;\">&b;&c;&lt;</P>",
          "<P v=\"[x&amp;y|x&amp;y]\">[x&amp;y|x&amp;y]AB&lt;</P>" },
        { "an entity that holds elements", R"(<!DOCTYPE P [<!ENTITY e "<q>1</q>">]><P>&e;&e;</P>)", "<P><q>1</q><q>1</q></P>" },
        { "a parameter entity that declares an entity", "<!DOCTYPE P [<!ENTITY % d \"<!ENTITY e 'pe'>\"> %d; ]><P>&e;</P>",
          "<P>pe</P>" },
        { "an unknown entity, read as its name", "<P>&zz;</P>", "<P>zz</P>" },
        { "16 entities each referring to the next", [] {
              std::string dtd = "<!DOCTYPE P [\n<!ENTITY e0 \"end\">\n";
              for (int i = 1; i < 16; ++i)
                  dtd += "<!ENTITY e" + std::to_string (i) + " \"&e" + std::to_string (i - 1) + ";\">\n";
              return juce::String (dtd + "]><P>&e15;</P>");
          }(), "<P>end</P>" },
        // Each reference in an attribute used to copy the whole value gathered so far.
        { "an attribute of 400,000 references", juce::String ("<P v=\"" + repeated ("&lt;a&gt;", 200000) + "\"/>"),
          juce::String ("<P v=\"" + repeated ("&lt;a&gt;", 200000) + "\"/>") },
        { "256 nested elements", nested (256), nested (256).replace ("<a></a>", "<a/>") },
    };

    for (const auto& c : cases)
    {
        const auto result = parse (c.document);
        EXPECT_TRUE (result.ok) << c.name << ": " << result.error;
        EXPECT_EQ (result.text, c.element) << c.name;
    }
}
