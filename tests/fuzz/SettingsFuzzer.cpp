// The settings file: any bytes in Vorla.settings, then createSettings and loadToken.
//   - it never crashes;
//   - the file is not lost: reading it writes nothing, so it still holds exactly those bytes
//     after the settings object is gone;
//   - a token stored afterwards reaches the file, and the next reading finds it.

#include "FuzzSupport.h"
#include "editor/Settings.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto& setup = *new Setup();   // kept to the end of the process, as JUCE's own objects
    const auto& file = setup.file;

    check (file.replaceWithData (data, size) || size == 0, "cannot write the settings file");
    if (size == 0)
        file.create();

    {
        auto settings = createSettings();
        check (settings->getFile() == file, "the settings object reads the private file");
        [[maybe_unused]] const auto token = loadToken (*settings);
    }

    juce::MemoryBlock after;
    check (file.loadFileAsData (after) && after.getSize() == size
             && (size == 0 || std::memcmp (after.getData(), data, size) == 0),
           "reading the settings file leaves it as it was");

    // Every fourth input also signs in on top of whatever the file held.
    if (size > 0 && data[0] % 4 == 0)
    {
        {
            auto settings = createSettings();
            storeToken (*settings, "fuzz-token");
        }

        check (file.existsAsFile(), "the settings file is there after a sign-in");
        auto again = createSettings();
        check (loadToken (*again) == "fuzz-token", "the stored token is read back");
    }

    return 0;
}
