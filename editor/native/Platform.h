#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/*
    What Vorla does differently on each operating system, declared once here and defined in
    one file per system beside this header (Platform_linux.cpp, Platform_windows.cpp).
*/
namespace vorla::platform
{
    /** The base of the per-user folders: the shell's local application-data folder on Windows;
        on Linux $XDG_DATA_HOME, or ~/.local/share when that is unset or not an absolute path. */
    juce::File localAppDataBase();

    /** Where the settings file of these options lies: on Linux in $XDG_CONFIG_HOME (or
        ~/.config), in the options' folder; elsewhere JUCE's default file. */
    juce::File settingsFileFor (const juce::PropertiesFile::Options& options);

    /** The file's last write in milliseconds since 1970, or 0 when it cannot be read. */
    juce::int64 lastWriteMillis (const juce::File& file);

    /** A folder marked as in use, for as long as this object lives (see markFolderInUse). */
    class FolderInUseMark
    {
    public:
        virtual ~FolderInUseMark() = default;
    };

    /** Marks a folder as in use by this process until the mark is destroyed. Every process, this
        one included, then finds isFolderInUse true for it; the system drops the mark when the
        process ends, however it ends. Answers null when the folder cannot be marked (it is
        missing, or the file system has no such locks).

        On Linux the mark is a lock (flock) on the open folder; on Windows an open handle to the
        folder that does not share deletion.
    */
    std::unique_ptr<FolderInUseMark> markFolderInUse (const juce::File& folder);

    /** True while some process holds a mark on the folder (markFolderInUse). */
    bool isFolderInUse (const juce::File& folder);

    /** The entry to hand to JUCE's external file drag for this file.

        On X11, JUCE sends a plain entry as "file://" + path, unencoded, which drop targets decode
        into a different path as soon as the name holds a blank, "%" or "+"; an entry that already
        looks like "scheme://..." goes out unchanged, so there it gets the encoded URI (fileUriFor).
        Elsewhere the platform's drag takes the plain path.
    */
    juce::String externalDragEntryFor (const juce::File& file);

    /** Hands an address to the user's default browser. On Linux the address goes to xdg-open as
        a single argument, never through a shell command line. */
    void openInDefaultBrowser (const juce::URL& url);
}
