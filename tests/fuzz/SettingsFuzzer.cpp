// The settings file and the token: any bytes in Vorla.settings, then createSettings and loadToken,
// and a sign-in with any token on top of it.
//   - it never crashes or hangs;
//   - the file is not lost: reading it writes nothing, so it still holds exactly those bytes
//     after the settings object is gone;
//   - a token stored afterwards reaches the file, and the next reading finds it exactly as it was.
//
// Input: the file's bytes, then, optionally, "\0token=" and the token's bytes (split at the last
// such marker). A token is text as the web view hands it over (well-formed UTF-8 without zero
// bytes; other bytes stand for the token "fuzz-token"), and the empty token signs out. Without a
// marker, every fourth input signs in with "fuzz-token".

#include "FuzzSupport.h"
#include "editor/Settings.h"

#include <optional>
#include <string_view>

using namespace vorla;
using namespace vorla::fuzz;

namespace
{
struct Setup
{
    Setup()
    {
        initialiseJuce();
        root = makeUserFolders ("vorla-fuzz-settings-");
        file = root.getChildFile ("config/Vorla/Vorla.settings");
        file.getParentDirectory().createDirectory();
    }

    juce::File root, file;
};

constexpr std::string_view tokenMarker { "\0token=", 7 };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto& setup = *new Setup();   // kept to the end of the process, as JUCE's own objects
    const auto& file = setup.file;

    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const auto marker = input.rfind (tokenMarker);
    const auto fileBytes = input.substr (0, marker);

    std::optional<juce::String> token;

    if (marker != std::string_view::npos)
    {
        const auto tokenBytes = input.substr (marker + tokenMarker.size());
        juce::String text;
        token = textFrom (tokenBytes.data(), tokenBytes.size(), text) ? text : juce::String ("fuzz-token");
    }
    else if (size > 0 && data[0] % 4 == 0)
    {
        token = juce::String ("fuzz-token");
    }

    check (file.replaceWithData (fileBytes.data(), fileBytes.size()) || fileBytes.empty(), "cannot write the settings file");
    if (fileBytes.empty())
        file.create();

    {
        auto settings = createSettings();
        check (settingsFileLocation() == file, "the settings object reads the private file");
        [[maybe_unused]] const auto stored = loadToken (*settings);
    }

    juce::MemoryBlock after;
    check (file.loadFileAsData (after) && after.getSize() == fileBytes.size()
             && (fileBytes.empty() || std::memcmp (after.getData(), fileBytes.data(), fileBytes.size()) == 0),
           "reading the settings file leaves it as it was");

    if (token.has_value())
    {
        {
            auto settings = createSettings();
            storeToken (*settings, *token);
            check (! settings->needsToBeSaved(), "the sign-in is written at once");
        }

        check (file.existsAsFile(), "the settings file is there after a sign-in");
        auto again = createSettings();
        check (loadToken (*again) == *token, "the stored token is read back exactly", *token);
    }

    return 0;
}
