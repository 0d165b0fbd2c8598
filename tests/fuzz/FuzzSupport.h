#pragma once

// What the fuzz targets share: a JUCE message thread for the code that expects one, a private
// folder tree standing in for the per-user folders, and a failed property that ends the run.

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <map>

// libFuzzer's entry points, which each target defines.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace vorla::fuzz
{
/** Reports a broken property and stops: libFuzzer saves the input that did it. */
[[noreturn]] inline void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "PROPERTY FAILED: %s %s\n", what, detail.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

inline void check (bool ok, const char* what, const juce::String& detail = {})
{
    if (! ok)
        fail (what, detail);
}

/** The message manager for the whole run; the fuzzed code runs on this (its) thread. */
inline void initialiseJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

/** A new folder under the temporary folder, with HOME, XDG_CONFIG_HOME and XDG_DATA_HOME and the
    working folder pointing into it, so the code under test finds its per-user folders there. */
inline juce::File makeUserFolders (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "XXXXXX").getFullPathName().toStdString();
    const auto* made = ::mkdtemp (pattern.data());

    if (made == nullptr)
        fail ("cannot make a temporary folder");

    const juce::File root { juce::String (juce::CharPointer_UTF8 (made)) };

    for (const auto& [name, sub] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" }, { "XDG_DATA_HOME", "data" } })
    {
        root.getChildFile (sub).createDirectory();
        ::setenv (name, root.getChildFile (sub).getFullPathName().toRawUTF8(), 1);
    }

    root.getChildFile ("cwd").createDirectory();
    root.getChildFile ("cwd").setAsCurrentWorkingDirectory();
    return root;
}

/** Every file and folder under root, except what lies under `except`, with each file's bytes:
    comparing two snapshots shows anything created, changed or removed. */
inline std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& root, const juce::File& except = {})
{
    std::map<juce::String, juce::MemoryBlock> entries;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (except != juce::File() && (file == except || file.isAChildOf (except)))
            continue;

        juce::MemoryBlock bytes;

        if (! entry.isDirectory())
            file.loadFileAsData (bytes);
        else
            bytes.append ("<folder>", 8);

        entries[file.getFullPathName()] = std::move (bytes);
    }

    return entries;
}
} // namespace vorla::fuzz
