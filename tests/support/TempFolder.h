#pragma once

// Temporary folders for tests: nothing a test writes lands outside a folder of its own.

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace vorla::test
{
/** A new folder of this test's own under the temporary folder (unique even across the test
    processes that CTest runs side by side). */
inline juce::File makeTempFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "XXXXXX").getFullPathName().toStdString();
    const auto* made = ::mkdtemp (pattern.data());

    if (made == nullptr)
        std::abort();   // never fall back to a path of no folder: the tests write and delete in it

    return juce::File (juce::String (juce::CharPointer_UTF8 (made)));
}

/** A new folder (makeTempFolder) that is deleted, with all it holds, with this object. */
class TempFolder
{
public:
    explicit TempFolder (const char* prefix = "vorla-test-") : folder (makeTempFolder (prefix)) {}
    ~TempFolder()   { folder.deleteRecursively(); }

    juce::File getChildFile (const juce::String& path) const   { return folder.getChildFile (path); }

    const juce::File folder;

private:
    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};
} // namespace vorla::test
