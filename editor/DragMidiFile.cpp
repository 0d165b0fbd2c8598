#include "editor/DragMidiFile.h"
#include "editor/DragChip.h"

namespace vorla
{

namespace
{
/** The file that a legal name stands for inside the drag folder, or an empty File when the name
    would reach anything else.

    The empty name and "." stand for the folder itself and ".." for the one above; on Windows, which
    drops a name's trailing dots and blanks, any name made of dots and blanks alone names the folder
    too. None of these is a drag file. File::getChildFile is not used either: it reads "." and ".."
    as steps through the tree, and on Linux a name starting with "~" as a home folder, so "~" or
    "~alice.mid" would land outside the drag folder.
*/
juce::File childInside (const juce::File& folder, const juce::String& legalName)
{
    if (legalName.containsOnly (". "))
        return {};

    const juce::File child (folder.getFullPathName() + juce::File::getSeparatorString() + legalName);

    if (child.getParentDirectory() != folder || child.getFileName() != legalName)
        return {};

    return child;
}

/** Writes the bytes into a new hidden temporary file beside the target, which then takes the
    target's place, so that a host still reading the previous file of that name never sees it half
    written. Unlike File::replaceWithData, a temporary file that could not be written in full is
    never moved into place.
*/
bool replaceThroughTemporaryFile (const juce::File& target, const juce::MemoryOutputStream& bytes)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A write cut short (a full disk, a file size limit) does not show in the stream's status:
    // check what landed.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (bytes.getDataSize()))
        return false;

    // Five attempts, 100 ms apart; the temporary file goes when `temporary` does, in every case.
    return temporary.overwriteTargetFileWithTemporary();
}

juce::String labelFor (const juce::String& legalName)
{
    const auto end = legalName.lastIndexOfIgnoreCase (".mid");
    return end >= 0 ? legalName.substring (0, end) : legalName;
}
} // namespace

//==============================================================================
juce::var saveDragMidiFile (const juce::Array<juce::var>& args, DragChip& chip, const juce::File& dragFolder)
{
    // The page has moved on to a file that could not be made: the chip must not go on offering
    // the one before, whose notes are no longer what the page shows.
    const auto fail = [&chip]
    {
        chip.withdrawFile();
        return juce::var();
    };

    if (args.size() < 2)
        return fail();

    juce::MemoryOutputStream decoded;

    if (! juce::Base64::convertFromBase64 (decoded, args[0].toString()))
        return fail();

    const auto legalName = juce::File::createLegalFileName (args[1].toString());
    const auto file = childInside (dragFolder, legalName);

    if (file == juce::File())
        return fail();

    file.getParentDirectory().createDirectory();

    // Only files are ever replaced or deleted: a folder of that name stays as it is.
    if (file.isDirectory())
        return fail();

    const auto written = decoded.getDataSize() > 0 ? replaceThroughTemporaryFile (file, decoded)
                                                   : file.deleteFile();

    if (! written)
        return fail();

    chip.setFile (file, labelFor (legalName));
    return file.getFullPathName();
}

} // namespace vorla
