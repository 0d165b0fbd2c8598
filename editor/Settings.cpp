#include "Settings.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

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

juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE's default file on Linux lies directly in the home folder (~/Vorla); settings
    // belong with the user's other configuration, where XDG_CONFIG_HOME points.
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto xdgConfigHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (xdgConfigHome))
        base = juce::File (xdgConfigHome);

    return base.getChildFile (options.folderName)
               .getChildFile (options.applicationName + options.filenameSuffix);
   #else
    return options.getDefaultFile();
   #endif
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
} // namespace

std::unique_ptr<juce::PropertiesFile> createSettings()
{
    const auto options = settingsOptions();
    return std::make_unique<SettingsFile> (settingsFileFor (options), options);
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
