#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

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

    /** Replaces the file's content with the bytes, whole or not at all. They are written into a
        new file beside it, made under a name of its own that no file had (never opening an
        existing one) and readable by its owner alone from the moment it exists; every byte is
        written and flushed to the disk before that file takes the place of the old one in one
        step, and then the folder's entry is flushed too. So a reader finds either the old
        content or the new, whole.

        Answers false when anything fails (a full disk, a quota, the process's file-size limit,
        a folder that cannot be written): the file is then exactly as it was, and the new one is
        gone. A write past the file-size limit fails like a full disk; it never ends the process.

        whenCreated, when given, is called with the new file as soon as it exists, before a byte
        is written into it.
    */
    bool replaceFileWhole (const juce::File& file, const void* data, size_t numBytes,
                           const std::function<void (const juce::File&)>& whenCreated = {});

    /** Reads the whole file into bytes, from one open descriptor to its end: a file that another
        process replaces meanwhile is read as it was when it was opened. False when it is missing,
        is no regular file or cannot be read. */
    bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes);

    /** A folder marked as in use, for as long as this object lives (see makeFolderInUse). */
    class FolderInUseMark
    {
    public:
        virtual ~FolderInUseMark() = default;
    };

    /** Makes the folder, already marked as in use: it is made under the name `unfinished` (a
        new name beside it), marked, and only then renamed to its own name, which must not exist
        yet. So no process ever finds the folder unmarked while the mark lives, and nobody's
        check can take the mark from its owner: a check only ever meets a folder that is marked
        already. Every process, this one included, then finds isFolderInUse true for it; the
        system drops the mark when the process ends, however it ends.

        Answers null, leaving nothing behind, when the folder cannot be made (its name is
        taken) or a check had the unfinished folder at that moment (a check leaves folders
        written in the last day alone, so that takes a clock that jumped by a day). On a file
        system that has no such locks the folder is made all the same, and null answered:
        nothing can mark it there.

        On Linux the mark is a lock (flock) on the open folder; on Windows an open handle to the
        folder that does not share deletion.
    */
    std::unique_ptr<FolderInUseMark> makeFolderInUse (const juce::File& folder, const juce::File& unfinished);

    /** True while some process holds a mark on the folder (makeFolderInUse). The check holds a
        mark itself for an instant when there is none; it is meant for folders that no window
        is making right now. */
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
