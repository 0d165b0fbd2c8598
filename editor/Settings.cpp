#include "editor/Settings.h"
#include "editor/native/Platform.h"
#include "plugin/Utf8Text.h"

#include <cstring>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace vorla
{

namespace
{
constexpr auto tokenKey = "api_token";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName          = "Vorla";
    options.filenameSuffix           = ".settings";
    options.folderName               = "Vorla";
    options.osxLibrarySubFolder      = {};
    options.commonToAllUsers         = false;
    options.ignoreCaseOfKeyNames     = false;
    options.doNotSave                = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat            = juce::PropertiesFile::storeAsXML;
    options.processLock              = nullptr;
    return options;
}

// Writes pending changes. JUCE replaces the file through a temporary one with the
// process's default permissions, so on POSIX the folder is kept owner-only (the file
// is never readable by others, not even between the write and the chmod below) and the
// new file is made owner-only after every write.
bool saveOwnerOnly (juce::PropertiesFile& settings)
{
    const juce::ScopedLock lock (settings.getLock());

    if (! settings.needsToBeSaved())
        return true;

   #if ! JUCE_WINDOWS
    const auto file = settings.getFile();

    if (file != juce::File())
    {
        const auto folder = file.getParentDirectory();

        if (! folder.isDirectory())
        {
            folder.getParentDirectory().createDirectory();
            ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        }

        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }
   #endif

    const auto saved = settings.save();

   #if ! JUCE_WINDOWS
    if (saved)
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
   #endif

    return saved;
}

// A settings object whose last write (after an earlier one failed) keeps the same
// owner-only permissions as every other write.
class SettingsFile final : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& location, const Options& fileOptions)
        : PropertiesFile (location, fileOptions) {}

    ~SettingsFile() override
    {
        saveOwnerOnly (*this);

        // Tried once; the base class must not try again with default permissions.
        setNeedsToBeSaved (false);
    }
};

// Whether JUCE may read the file: it is XML text, so well-formed UTF-8 without zero bytes. JUCE's
// readers keep malformed UTF-8 as it is and then read past the end of such text (a crash from a
// damaged file). Its binary layouts, which Vorla never writes, always hold zero bytes.
bool isSafeToRead (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.isEmpty())
        return true;

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    if (std::memchr (data, 0, bytes.getSize()) != nullptr)
        return false;

    bool wellFormed = false;
    decodeUtf8 (data, bytes.getSize(), &wellFormed);
    return wellFormed;
}
} // namespace

std::unique_ptr<juce::PropertiesFile> createSettings()
{
    const auto options = settingsOptions();
    const auto file = platform::settingsFileFor (options);

    if (isSafeToRead (file))
        return std::make_unique<SettingsFile> (file, options);

    // A file that cannot be XML loads as an empty set, as any file that cannot be parsed: it is
    // moved aside while the settings object is made, and put back untouched. The next save
    // replaces it with a valid one.
    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
    aside.deleteFile();

    if (! file.moveFileTo (aside))
        return std::make_unique<SettingsFile> (juce::File(), options);   // no file: nothing read or written

    auto settings = std::make_unique<SettingsFile> (file, options);
    aside.moveFileTo (file);
    return settings;
}

juce::String loadToken (juce::PropertiesFile& settings)
{
    return settings.getValue (tokenKey, {});
}

void storeToken (juce::PropertiesFile& settings, const juce::String& token)
{
    if (token.isNotEmpty())
        settings.setValue (tokenKey, token);
    else
        settings.removeValue (tokenKey);

    // The outcome is not reported: a failed write stays pending and is retried later.
    saveOwnerOnly (settings);
}

} // namespace vorla
