/*
 * Checks that the web page files are built into the module byte for byte, that their ids and the
 * hash lookup behave as the resource provider expects, that serveResource maps request paths to
 * those files with the right MIME type, and that the CMake check refuses names the lookup could
 * not tell apart. The helpers read the real folder named by VORLA_WEB_DIR and fetch embedded files
 * by id, so disk and module can be compared file by file. The build-check test also needs a
 * "cmake" folder beside the web folder and a cmake program to start.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include <cstring>
#include <map>
#include <set>

#include "editor/ResourceProvider.h"

using namespace vorla;

namespace
{
// Every test that reads the disk depends on this variable; when it is not set, the file count
// check in the first test fails with its hint.
juce::File webFolder()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("VORLA_WEB_DIR", {});
    return juce::File (dir);
}

// Every file of the web folder by its name (names are unique there; the build refuses doubles).
std::map<juce::String, juce::File> webFilesByName()
{
    std::map<juce::String, juce::File> files;

    // Searches subfolders too (true) and collects files only. A repeated name would keep just the
    // last file found, which is why the map relies on the build refusing doubles.
    for (const auto& entry : juce::RangedDirectoryIterator (webFolder(), true, "*", juce::File::findFiles))
        files[entry.getFile().getFileName()] = entry.getFile();

    return files;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Starts size at -1 and returns an empty block when the id is unknown, so callers can test for a
// size above zero.
juce::MemoryBlock embedded (const char* id)
{
    int size = -1;
    const auto* data = BinaryData::getNamedResource (id, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

// Recomputes the id hash: h = h * 31 + byte, wrapping at 32 bits, with each byte taken as signed.
// Example: "Aa" gives 65 * 31 + 97 = 2112, and "BB" gives 66 * 31 + 66 = 2112, a pair the build
// check must refuse.
juce::uint32 idHash (const char* id)
{
    juce::uint32 h = 0;

    for (auto* p = id; *p != 0; ++p)
        h = h * 31 + (juce::uint32) (juce::int32) (signed char) *p;

    return h;
}
} // namespace

//==============================================================================
TEST (EmbeddedFiles, EveryFileOfTheWebFolderIsEmbeddedByteExactWithAZeroAfterIt)
{
    const auto files = webFilesByName();
    // The build generates at least this many files, so a smaller count points to a wrong or empty
    // folder rather than a missing file.
    ASSERT_GE (files.size(), 16u) << "VORLA_WEB_DIR must point at the web folder";
    // Equal counts and the per-name lookup below together rule out an embedded file with no disk
    // twin, and a disk file left out of the module.
    ASSERT_EQ ((size_t) BinaryData::namedResourceListSize, files.size());

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // namedResourceList and originalFilenames are parallel arrays, so index i names the same
        // file in both.
        const juce::String id (BinaryData::namedResourceList[i]);
        const juce::String name (BinaryData::originalFilenames[i]);
        SCOPED_TRACE (name.toStdString());

        // The id the build gave the file is the one the resource provider derives from its name.
        EXPECT_EQ (id, embeddedFileId (name));

        ASSERT_EQ (files.count (name), 1u);
        const auto onDisk = contentOf (files.at (name));

        int size = -1;
        const auto* data = BinaryData::getNamedResource (id.toRawUTF8(), size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ ((size_t) size, onDisk.getSize());
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0);
        // Reading data[size] relies on a zero byte stored past the end, which lets text files be
        // used as C strings.
        EXPECT_EQ (data[size], 0) << "the byte after the file must be zero";
    }
}

TEST (EmbeddedFiles, IdsHaveDistinctHashesAndTheLookupComparesOnlyTheHash)
{
    // Pins the hash of one known id, so a change to the multiplier or to the byte handling shows
    // up here.
    EXPECT_EQ (idHash ("app_js"), 0xABE4B827u);

    std::set<juce::uint32> hashes;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        hashes.insert (idHash (BinaryData::namedResourceList[i]));

    // A set as large as the list means no two embedded ids share a hash, so a lookup by hash alone
    // still tells the real files apart.
    EXPECT_EQ (hashes.size(), (size_t) BinaryData::namedResourceListSize);

    // "apq@js" differs from "app_js" by +1 in one byte and -31 in the next: the same hash with
    // the multiplier 31, so the lookup must hand out app.js for it.
    ASSERT_EQ (idHash ("apq@js"), 0xABE4B827u);
    // Only the raw lookup is probed here; serveResource has to reject such look-alikes itself, as
    // PathsWithoutAnEmbeddedFileGetNothing checks.
    const auto appJs = embedded ("app_js");
    EXPECT_GT (appJs.getSize(), 0u);
    EXPECT_EQ (embedded ("apq@js"), appJs);
}

TEST (EmbeddedFiles, IndexHtmlIsThePage)
{
    const auto page = embedded ("index_html");
    // More than 15 bytes means the page holds more than the 15-character doctype it must start
    // with.
    ASSERT_GT (page.getSize(), 15u);
    EXPECT_TRUE (page.toString().startsWith ("<!doctype html>"));
}

TEST (EmbeddedFiles, NamesThatAreNotIdsFindNothingAndZeroTheSize)
{
    // Wrong case, a trailing space, the file name instead of the id, and the empty id must all
    // miss, and each miss must reset the 1234 passed in to 0.
    for (const char* id : { "app.js", "App_js", "APP_JS", "app_js ", "", "package.json", "index" })
    {
        SCOPED_TRACE (id);
        int size = 1234;
        EXPECT_EQ (BinaryData::getNamedResource (id, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    int size = 1234;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedFiles, IdRule)
{
    // Letters, digits and "_" stay, "." becomes "_", "-" is dropped, and any other byte becomes
    // one "_". Tracing the last case: space, "%" and "." each give "_", and the two bytes of the
    // accented letter give "__", which yields "a_b_2E___js".
    const std::pair<const char*, const char*> cases[] =
    {
        { "app.js",                                  "app_js" },
        { "check_native_interop.js",                 "check_native_interop_js" },
        { "work-sans-latin-400-normal.woff2",        "worksanslatin400normal_woff2" },
        { "vorla-wordmark-sombre.svg",               "vorlawordmarksombre_svg" },
        { "LICENSE-OFL.txt",                         "LICENSEOFL_txt" },
        { "",                                        "" },
        { "a b%2E\xc3\xa9.js",                       "a_b_2E___js" },   // other bytes: one "_" each
    };

    for (const auto& [name, id] : cases)
        EXPECT_EQ (embeddedFileId (juce::String::fromUTF8 (name)), juce::String (id)) << name;
}

//==============================================================================
TEST (ResourceProvider, ServesThePageFilesWithTheirTypes)
{
    struct Case { const char* path; const char* id; const char* mime; };

    // Only the last path segment picks the file: folders and a query are ignored, and "" or "/"
    // mean index.html. This is why "/index.js" and "/juce/index.js" give the same file.
    const Case cases[] =
    {
        { "/",                                                "index_html",                               "text/html" },
        { "",                                                 "index_html",                               "text/html" },
        { "/?mock=1",                                         "index_html",                               "text/html" },
        { "/index.html?x=1",                                  "index_html",                               "text/html" },
        { "/style.css",                                       "style_css",                                "text/css" },
        { "/deeper/folder/style.css",                         "style_css",                                "text/css" },
        { "/app.js",                                          "app_js",                                   "text/javascript" },
        { "/app.js?v=2",                                      "app_js",                                   "text/javascript" },
        { "/midi.js",                                         "midi_js",                                  "text/javascript" },
        { "/roll.js",                                         "roll_js",                                  "text/javascript" },
        { "/wave.js",                                         "wave_js",                                  "text/javascript" },
        { "/synth.js",                                        "synth_js",                                 "text/javascript" },
        { "/juce/index.js",                                   "index_js",                                 "text/javascript" },
        { "/index.js",                                        "index_js",                                 "text/javascript" },
        { "/juce/check_native_interop.js",                    "check_native_interop_js",                  "text/javascript" },
        { "/juce/package.json",                               "package_json",                             "application/json" },
        { "/package.json",                                    "package_json",                             "application/json" },
        { "/img/vorla-v.svg",                                 "vorlav_svg",                               "image/svg+xml" },
        { "/img/vorla-wordmark-sombre.svg",                   "vorlawordmarksombre_svg",                  "image/svg+xml" },
        { "/fonts/archivo-latin-500-normal.woff2",            "archivolatin500normal_woff2",              "font/woff2" },
        { "/fonts/bricolage-grotesque-latin-wght-normal.woff2", "bricolagegrotesquelatinwghtnormal_woff2", "font/woff2" },
        { "/fonts/work-sans-latin-400-normal.woff2",          "worksanslatin400normal_woff2",             "font/woff2" },
        { "/fonts/work-sans-latin-500-normal.woff2",          "worksanslatin500normal_woff2",             "font/woff2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = serveResource (c.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, juce::String (c.mime));

        const auto expected = embedded (c.id);
        ASSERT_GT (expected.getSize(), 0u);
        ASSERT_EQ (resource->data.size(), expected.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
    }
}

TEST (ResourceProvider, EveryEmbeddedFileIsReachableByItsName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);
        // Each embedded file must be reachable as "/" plus its original name, with the type that
        // mimeTypeFor gives for that name.
        const auto resource = serveResource ("/" + name);
        ASSERT_TRUE (resource.has_value()) << name;
        EXPECT_EQ (resource->data.size(), embedded (BinaryData::namedResourceList[i]).getSize()) << name;
        EXPECT_EQ (resource->mimeType, mimeTypeFor (name)) << name;
    }
}

TEST (ResourceProvider, PathsWithoutAnEmbeddedFileGetNothing)
{
    // Paths are matched as given: no case folding and no percent-decoding, so "%2E" is not read as
    // ".". A trailing "/" makes the last segment empty.
    for (const char* path : { "/APP.JS", "/a/b/", "/juce/", "/favicon.ico", "/index.htm", "/app.js/",
                              "/app%2Ejs", "/img/vorla%2Dv.svg", "/img/vorla-v%2Esvg", "/app.js%3Fv=2",
                              "/nothing.js", "/\xc3\xa9.js",
                              // ids that only hash like app_js and index_html: the lookup alone would
                              // hand out those files, under another name and type
                              "/bQp.js", "/index_huNl" })
    {
        EXPECT_FALSE (serveResource (juce::String::fromUTF8 (path)).has_value()) << path;
    }
}

TEST (ResourceProvider, AnswersAreCopiesNotTheModulesBytes)
{
    auto first = serveResource ("/app.js");
    ASSERT_TRUE (first.has_value());
    ASSERT_FALSE (first->data.empty());

    int size = 0;
    // Compares the answer's buffer with the module's own bytes; a shared pointer would make the
    // edits below reach the embedded data.
    const auto* original = BinaryData::getNamedResource ("app_js", size);
    EXPECT_NE (static_cast<const void*> (first->data.data()), static_cast<const void*> (original));

    // The first byte is saved before the copy is changed, so the check after the edit can show the
    // module bytes stayed as they were.
    const auto firstByte = original[0];
    first->data[0] = std::byte { 0x58 };
    first->data.push_back (std::byte { 1 });

    EXPECT_EQ (original[0], firstByte);

    // A second request must come back at the original size with the original first byte, which
    // shows each call builds a fresh copy.
    const auto second = serveResource ("/app.js");
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ ((int) second->data.size(), size);
    EXPECT_EQ ((char) second->data[0], firstByte);
}

//==============================================================================
TEST (MimeTypes, ByLowerCasedExtension)
{
    // The extension is the text after the last "." and is lower-cased first, so "/a.tar.js" is
    // JavaScript. "/dir.js/file" yields "js/file" and "/a." yields an empty extension, and neither
    // is known. Any unknown extension maps to application/octet-stream.
    const std::pair<const char*, const char*> cases[] =
    {
        { "/index.html",        "text/html" },
        { "/INDEX.HTML",        "text/html" },
        { "/a.js",              "text/javascript" },
        { "/a.JS",              "text/javascript" },
        { "/a.mjs",             "text/javascript" },
        { "/a.css",             "text/css" },
        { "/juce/package.json", "application/json" },
        { "/img/a.svg",         "image/svg+xml" },
        { "/img/a.png",         "image/png" },
        { "/f/a.woff2",         "font/woff2" },
        { "/a.tar.js",          "text/javascript" },
        { "html",               "text/html" },          // no "." at all: the whole text is the extension
        { "/a.htm",             "application/octet-stream" },
        { "/a.woff",            "application/octet-stream" },
        { "/favicon.ico",       "application/octet-stream" },
        { "/a.txt",             "application/octet-stream" },
        { "/noextension",       "application/octet-stream" },
        { "/a.",                "application/octet-stream" },
        { "/dir.js/file",       "application/octet-stream" },
        { "",                   "application/octet-stream" },
    };

    for (const auto& [path, mime] : cases)
        EXPECT_EQ (mimeTypeFor (path), juce::String (mime)) << path;
}

//==============================================================================
// The configure-time check of the web folder, run by CMake in script mode on lists of paths.
TEST (EmbeddedFilesBuildCheck, RefusesNamesThatCouldNotBeFoundAtRunTime)
{
    // EmbedWeb.cmake is found as cmake/EmbedWeb.cmake beside the web folder, so VORLA_WEB_DIR
    // fixes both places.
    const auto embedWeb = webFolder().getSiblingFile ("cmake").getChildFile ("EmbedWeb.cmake");
    ASSERT_TRUE (embedWeb.existsAsFile());

    const juce::TemporaryFile script (".cmake");
    // The script only includes the check and passes it FILES, a CMake list split at ";".
    ASSERT_TRUE (script.getFile().replaceWithText ("cmake_minimum_required(VERSION 3.22)\n"
                                                   "include(\"" + embedWeb.getFullPathName() + "\")\n"
                                                   "vorla_check_web_files(${FILES})\n"));

    struct Case { const char* files; const char* refusal; };   // refusal: nullptr when accepted

    // A case passes only when the script succeeds, or when it fails with the given phrase in its
    // output.
    const Case cases[] =
    {
        { "/w/app.js;/w/fonts/work-sans-latin-400-normal.woff2;/w/juce/check_native_interop.js;/w/LICENSE-OFL.txt", nullptr },
        { "/w/app.js;/w/juce/app.js",   "would both get the id 'app_js'" },    // same name in two folders
        { "/w/app-.js;/w/app.js",       "would both get the id 'app_js'" },    // "-" is dropped
        { "/w/Aa.js;/w/BB.js",          "hash alike" },                        // 65*31+97 == 66*31+66
        { "/w/a b.js",                  "may only hold" },
        { "/w/apq@js",                  "may only hold" },
        { "/w/\xc3\xa9t\xc3\xa9.js",    "may only hold" },
        { "/w/---",                     "empty id" },
        { "/w/3d.js",                   "starts with a digit" },               // juceaide would prefix "_"
        { "/w/for",                     "C++ keyword" },                       // juceaide would append "_"
        { "/w/new",                     "C++ keyword" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files);

        juce::ChildProcess cmake;
        // The -D option must come before -P, or cmake would not define FILES for the script.
        ASSERT_TRUE (cmake.start (juce::StringArray { "cmake", juce::String ("-DFILES=") + juce::String::fromUTF8 (c.files),
                                                      "-P", script.getFile().getFullPathName() }));
        // CMake wraps its messages; compare with the line breaks taken out.
        auto words = juce::StringArray::fromTokens (cmake.readAllProcessOutput(), " \n", {});
        words.removeEmptyStrings();
        const auto output = words.joinIntoString (" ");
        // Output is read before the wait so the child is never stuck on a full pipe; 60 seconds
        // bounds a hung cmake.
        ASSERT_TRUE (cmake.waitForProcessToFinish (60000));
        const auto exitCode = cmake.getExitCode();

        if (c.refusal == nullptr)
        {
            // getExitCode returns an unsigned value, hence the 0u; any non-zero code counts as a
            // refusal.
            EXPECT_EQ (exitCode, 0u) << output;
        }
        else
        {
            EXPECT_NE (exitCode, 0u);
            EXPECT_TRUE (output.contains (c.refusal)) << output;
        }
    }
}
