#pragma once

// Temporary folders for the native tests: no test ever touches the real per-user folders.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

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

/** Every per-user folder (home, XDG config and data) in a fresh temporary folder for the life
    of a test; the environment is restored afterwards. */
class ScopedUserFolders
{
public:
    explicit ScopedUserFolders (const char* prefix = "vorla-folders-")
        : root (makeTempFolder (prefix))
    {
        for (const auto& [name, sub] : { std::pair { "HOME", "" }, { "XDG_CONFIG_HOME", "config" }, { "XDG_DATA_HOME", "data" } })
        {
            const auto* value = ::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<juce::String> (value) : std::nullopt);
            ::setenv (name, root.getChildFile (sub).getFullPathName().toRawUTF8(), 1);
        }
    }

    ~ScopedUserFolders()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
            else
                ::unsetenv (name.toRawUTF8());
        }

        root.deleteRecursively();
    }

    juce::File settingsFile() const   { return root.getChildFile ("config/Vorla/Vorla.settings"); }
    juce::File dragFolder() const     { return root.getChildFile ("data/Vorla/drag"); }

    const juce::File root;

private:
    std::vector<std::pair<juce::String, std::optional<juce::String>>> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedUserFolders)
};
} // namespace vorla::test
