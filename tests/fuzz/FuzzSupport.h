#pragma once

// What the fuzz targets share: a JUCE message thread for the code that expects one, a private
// folder tree standing in for the per-user folders, and a failed property that ends the run.

#include <juce_events/juce_events.h>

#include "tests/support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <vector>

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

/** The message manager for the whole run; the fuzzed code runs on this (its) thread. It is never
    shut down: JUCE's own objects that go at shutdown are already gone when statics are destroyed. */
inline void initialiseJuce()
{
    [[maybe_unused]] static auto* juce = new juce::ScopedJuceInitialiser_GUI();
}

/** Whether bytes are well-formed UTF-8 in the standard's sense (no overlong forms, surrogates or
    code points beyond U+10FFFF, nothing cut short), as the C library's iconv judges it: a check
    independent of JUCE, whose own one lets malformed text through. */
inline bool isWellFormedUtf8 (const void* data, size_t size)
{
    static const auto converter = ::iconv_open ("UTF-32LE", "UTF-8");

    if (converter == (iconv_t) -1)
        fail ("iconv cannot convert UTF-8");

    ::iconv (converter, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> in (static_cast<const char*> (data), static_cast<const char*> (data) + size);
    std::vector<char> out (size * 4 + 4);
    auto* inPtr = in.data();
    auto* outPtr = out.data();
    size_t inLeft = size, outLeft = out.size();

    if (::iconv (converter, &inPtr, &inLeft, &outPtr, &outLeft) == (size_t) -1 || inLeft != 0)
        return false;

    // glibc takes surrogates; the standard does not.
    for (auto* p = out.data(); p < outPtr; p += 4)
    {
        juce::uint32 c;
        std::memcpy (&c, p, 4);

        if (c >= 0xd800 && c <= 0xdfff)
            return false;
    }

    return true;
}

/** Bytes as text, as the web view hands text over: only well-formed UTF-8 without zero bytes (the
    web view never passes anything else); false for other bytes, which the target then skips. */
inline bool textFrom (const void* data, size_t size, juce::String& text)
{
    if (std::memchr (data, 0, size) != nullptr || ! isWellFormedUtf8 (data, size))
        return false;

    text = juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
    return true;
}

/** A new folder under the temporary folder, with HOME, XDG_CONFIG_HOME and XDG_DATA_HOME and the
    working folder pointing into it, so the code under test finds its per-user folders there. */
inline juce::File makeUserFolders (const char* prefix)
{
    const auto root = test::makeTempFolder (prefix);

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
