// The page's "saveDragMidi": any Base64 text and any file name, with the drag folder inside a
// private folder tree.
//   - nothing is ever created, changed or removed outside the window's own folder in the drag
//     folder (the tree around it holds the home, configuration and working folders, a file beside
//     the drag folder, another folder in it and a folder inside the window's folder);
//   - the answer is null, or the full path of a file directly inside the window's folder whose
//     bytes equal the decoded data (for empty data: no such file, since empty data deletes it).
//
// Input: the first byte picks how the rest is read. Bit 0 set: the Base64 text is taken as it
// comes (mostly invalid, exercising the decoder); clear: the bytes are encoded here, so most
// runs reach the writing. Then the name (up to the first zero byte), then the data.

#include "FuzzSupport.h"
#include "editor/DragChip.h"
#include "editor/NativeFunctions.h"
#include "editor/UserFolders.h"
#include "editor/WindowDragFolder.h"

#include <cstring>

using namespace vorla;
using namespace vorla::fuzz;

namespace
{
struct Setup
{
    Setup()
    {
        initialiseJuce();
        root = makeUserFolders ("vorla-fuzz-drag-");
        window = std::make_unique<WindowDragFolder> (dragDir());
        drag = window->prepare();
        check (drag.isAChildOf (root), "the drag folder lies in the private tree", drag.getFullPathName());
        drag.getChildFile ("folder.mid").createDirectory();           // a folder is never replaced
        drag.getParentDirectory().getChildFile ("Song.mid").replaceWithText ("another window");
        drag.getParentDirectory().getParentDirectory().getChildFile ("beside.mid").replaceWithText ("beside");
        root.getChildFile ("home/Song.mid").replaceWithText ("home");
        before = snapshot (root, drag);
        function = NativeFunctions::saveDragMidi (chip, *window);
    }

    juce::File root, drag;   // drag: the window's own folder
    std::unique_ptr<WindowDragFolder> window;
    DragChip chip { [] (const juce::File&, juce::Component&, std::function<void()>) { return false; } };
    NativeFunctions::Function function;
    std::map<juce::String, juce::MemoryBlock> before;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto& setup = *new Setup();   // kept to the end of the process, as JUCE's own objects

    if (size == 0)
        return 0;

    const bool rawText = (data[0] & 1) != 0;
    ++data; --size;

    const auto* zero = static_cast<const uint8_t*> (std::memchr (data, 0, size));
    const auto nameLength = zero != nullptr ? (size_t) (zero - data) : size;
    juce::String name;

    if (! textFrom (data, nameLength, name))
        return 0;

    const auto* rest = data + std::min (size, nameLength + 1);
    const auto restSize = size - std::min (size, nameLength + 1);

    juce::String base64;
    juce::MemoryBlock decoded;

    if (rawText)
    {
        if (! textFrom (rest, restSize, base64))
            return 0;

        juce::MemoryOutputStream out (decoded, false);
        if (! juce::Base64::convertFromBase64 (out, base64))
            decoded.reset();
    }
    else
    {
        decoded.append (rest, restSize);
        base64 = juce::Base64::toBase64 (rest, restSize);
    }

    juce::var answer;
    int completions = 0;
    setup.function ({ base64, name }, [&] (juce::var result) { answer = result; ++completions; });

    check (completions == 1, "the function completes exactly once");
    check (snapshot (setup.root, setup.drag) == setup.before, "nothing outside the window's folder changed", name);
    check (setup.drag.getChildFile ("folder.mid").isDirectory(), "the folder in the drag folder stays");

    if (! answer.isVoid())
    {
        check (answer.isString(), "the answer is null or a path");
        const juce::File file (answer.toString());
        check (file.getParentDirectory() == setup.drag, "the answer names a file in the window's folder", answer.toString());

        if (decoded.getSize() > 0)
        {
            juce::MemoryBlock written;
            check (file.loadFileAsData (written) && written == decoded, "the file holds the decoded bytes", answer.toString());
        }
        else
        {
            check (! file.exists(), "empty data leaves no file of that name", answer.toString());
        }
    }

    // Start every run from the same window folder.
    for (const auto& entry : juce::RangedDirectoryIterator (setup.drag, false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName() != "folder.mid")
            entry.getFile().deleteRecursively();

    return 0;
}
