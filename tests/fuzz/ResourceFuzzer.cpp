// The resource provider: serveResource with any request path.
//   - it never crashes;
//   - it serves only embedded files: the answer is a copy of the file whose id is exactly the id
//     of the path's file name (never a file whose id merely hashes alike);
//   - with the MIME type of the path, which is that file's own type or
//     "application/octet-stream" (a path that names the file by its id without the extension).

#include "FuzzSupport.h"
#include "editor/ResourceProvider.h"

#include <BinaryData.h>

#include <cstring>

using namespace vorla;
using namespace vorla::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String path;

    if (! textFrom (data, size, path))
        return 0;

    const auto answer = serveResource (path);

    if (! answer.has_value())
        return 0;

    auto cut = path.upToFirstOccurrenceOf ("?", false, false);
    if (cut.isEmpty() || cut == "/")
        cut = "/index.html";

    const auto id = embeddedFileId (cut.fromLastOccurrenceOf ("/", false, false));

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (id != BinaryData::namedResourceList[i])
            continue;

        int fileSize = 0;
        const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], fileSize);
        check (bytes != nullptr && answer->data.size() == (size_t) fileSize
                 && std::memcmp (answer->data.data(), bytes, (size_t) fileSize) == 0,
               "the answer is a copy of the embedded file", path);

        const auto ownType = mimeTypeFor (BinaryData::originalFilenames[i]);
        check (answer->mimeType == mimeTypeFor (cut), "the type comes from the path", path);
        check (answer->mimeType == ownType || answer->mimeType == "application/octet-stream",
               "the type is the file's own or application/octet-stream", path + " -> " + answer->mimeType);
        return 0;
    }

    fail ("a path that names no embedded file was served", path);
}
