#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace vorla
{

//==============================================================================
/*
    The per-user settings file, Vorla/Vorla.settings in the user's (roaming)
    application-data folder. It keeps one thing that must outlive a host project:
    the service token, under "api_token". Other keys found in the file are kept
    and written back untouched.

    The token is a bearer secret: it is never logged, and on POSIX systems the
    folder is owner-only (0700) and the file owner-only (0600).
*/

/** Where the settings file lies for this user. */
juce::File settingsFileLocation();

/** Opens (reads) the settings file; a missing or unreadable file gives an empty set, and so does
    one that holds a DTD or nests deeper than the layout. Reading never changes the file; the next
    write replaces such a file with a valid one.

    The file is read and written here in JUCE's XML properties layout (a PROPERTIES root, one
    VALUE element per key with "name" and "val" attributes), every value as text: JUCE's own
    PropertiesFile is given no file of its own (its getFile() is empty), since its writer stores a
    value that looks like XML as XML and so changes it.
*/
std::unique_ptr<juce::PropertiesFile> createSettings();

/** The stored token, or an empty string; served from memory, never from disk. */
juce::String loadToken (juce::PropertiesFile& settings);

/** Stores a non-empty token, or removes it for an empty one, and writes the file at once
    when that changed anything. A failed write is retried by the next call and when the
    settings object is destroyed.
*/
void storeToken (juce::PropertiesFile& settings, const juce::String& token);

} // namespace vorla
