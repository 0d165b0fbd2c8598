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

// JUCE's XML properties layout: a PROPERTIES root with one VALUE element per key.
constexpr auto rootTag        = "PROPERTIES";
constexpr auto valueTag       = "VALUE";
constexpr auto nameAttribute  = "name";
constexpr auto valueAttribute = "val";

// How deep a settings file may nest: the layout's two levels, and below a VALUE the element that
// earlier builds let JUCE write for a value that happened to be XML. A file nesting deeper than
// that is not one of ours.
constexpr int maxDepth = 32;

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

//==============================================================================
// Whether the bytes may be read as XML text: well-formed UTF-8 without zero bytes. JUCE keeps
// malformed UTF-8 as it is and then reads past the end of such text (a crash from a damaged
// file). JUCE's binary layouts, which Vorla never writes, always hold zero bytes.
bool isWellFormedText (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    if (std::memchr (data, 0, bytes.getSize()) != nullptr)
        return false;

    bool wellFormed = false;
    decodeUtf8 (data, bytes.getSize(), &wellFormed);
    return wellFormed;
}

// Whether the element and everything below it lie within the given number of levels.
bool nestsWithin (const juce::XmlElement& element, int levels)
{
    if (levels <= 0)
        return false;

    for (const auto* child : element.getChildIterator())
        if (! nestsWithin (*child, levels - 1))
            return false;

    return true;
}

// Whether JUCE can write the element on one line, as it reads a value stored as an element. An
// element that follows text is written as if indented, and the newline that JUCE then writes
// before its children, after its last child or between long attributes is none on one line: a
// null pointer that it reads, and the host crashed (earlier builds crashed on such a file).
bool writesOnOneLine (const juce::XmlElement& element)
{
    bool afterText = false;

    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }

        if (afterText && (child->getFirstChildElement() != nullptr || child->getNumAttributes() > 1))
            return false;

        if (! writesOnOneLine (*child))
            return false;

        afterText = false;
    }

    return true;
}

using Values = std::vector<std::pair<juce::String, juce::String>>;

// The keys and values of the settings file, or none when there is no file or it is not a settings
// file that may be read: not well-formed UTF-8 text, not XML, another root, a DTD (nothing Vorla
// or JUCE writes holds one, and its entities are what can make a parser hang or blow up), or
// nested deeper than the layout. The file itself is never touched here.
Values readSettingsFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // Read from one open file to its end: another host's window may replace the file meanwhile,
    // and what it replaces is whole (writeSettingsFile), but a read that compared its bytes with
    // the size of whatever file the path names by then failed, and the window had lost every key.
    if (! platform::readWholeFile (file, bytes) || bytes.isEmpty() || ! isWellFormedText (bytes))
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();

    if (juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    const auto text = juce::String::fromUTF8 (data, (int) size);

    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    const auto root = juce::XmlDocument (text).getDocumentElement();

    if (root == nullptr || ! root->hasTagName (rootTag) || ! nestsWithin (*root, maxDepth))
        return {};

    Values values;

    for (const auto* e : root->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);

        if (name.isEmpty())
            continue;

        // Earlier builds let JUCE store a value that parsed as XML as that element; it is read
        // back as JUCE reads it, and written from now on as the text it is.
        if (const auto* element = e->getFirstChildElement())
        {
            if (! writesOnOneLine (*element))
                return {};

            values.emplace_back (name, element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        }
        else
            values.emplace_back (name, e->getStringAttribute (valueAttribute));
    }

    return values;
}

// The whole set in the same layout, every value as the text of its "val" attribute: JUCE's own
// writer stores a value that parses as XML as an element instead, which runs each token through
// the XML parser and changes a token that is XML on the way back.
//
// The file is replaced whole or not at all, owner-only from the first byte: JUCE's own file
// writing ignores a write that the disk cuts short (a full disk, a quota, a file-size limit) and
// put the truncated file in the old one's place, every key lost.
bool writeSettingsFile (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement document (rootTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = document.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});
    return platform::replaceFileWhole (file, text.getData(), text.getDataSize());
}

//==============================================================================
// The settings object. JUCE is given no file, so that it never reads or writes one: the file is
// read and written here, in JUCE's layout. JUCE's save timer still runs after a change; its save
// has no file and does nothing but stop the timer.
class SettingsFile final : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& fileToUse, const Options& fileOptions)
        : PropertiesFile (juce::File(), fileOptions),
          location (fileToUse)
    {
        for (const auto& [key, value] : readSettingsFile (location))
            getAllProperties().set (key, value);
    }

    ~SettingsFile() override
    {
        saveIfNeededOwnerOnly();

        // Tried once; the base class has nothing to write.
        setNeedsToBeSaved (false);
    }

    // Writes pending changes; they stay pending when the write fails. On POSIX the folder is kept
    // owner-only, and so is each new file from the moment it exists (writeSettingsFile).
    bool saveIfNeededOwnerOnly()
    {
        const juce::ScopedLock sl (getLock());

        if (! needsToBeSaved())
            return true;

        save();   // stops JUCE's save timer, as its own save does before writing

        if (location == juce::File())
            return false;

        const auto folder = location.getParentDirectory();

       #if ! JUCE_WINDOWS
        if (! folder.isDirectory())
        {
            folder.getParentDirectory().createDirectory();
            ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        }

        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
       #endif

        if (location.isDirectory() || ! folder.createDirectory() || ! writeSettingsFile (location, getAllProperties()))
            return false;

        setNeedsToBeSaved (false);
        return true;
    }

    const juce::File location;
};
} // namespace

juce::File settingsFileLocation()
{
    return platform::settingsFileFor (settingsOptions());
}

std::unique_ptr<juce::PropertiesFile> createSettings()
{
    return std::make_unique<SettingsFile> (settingsFileLocation(), settingsOptions());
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
    if (auto* file = dynamic_cast<SettingsFile*> (&settings))
        file->saveIfNeededOwnerOnly();
    else
        settings.saveIfNeeded();
}

} // namespace vorla
