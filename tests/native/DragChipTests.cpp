#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include <cstdlib>

#include "editor/DragChip.h"
#include "editor/FileUri.h"
#include "editor/Palette.h"
#include "editor/native/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace vorla;

namespace
{

constexpr int chipWidth = 480;
constexpr int chipHeight = 48;

/** A folder of its own for each test, removed afterwards. */
struct ChipFolder : vorla::test::TempFolder
{
    ChipFolder() : TempFolder ("vorla-chip-test-") {}

    juce::File write (const juce::String& name) const
    {
        auto f = folder.getChildFile (name);
        f.replaceWithText ("MThd");
        return f;
    }
};

/** Stands in for the operating system's drag: records each start and keeps its completion. */
struct FakeDrags
{
    struct Start
    {
        juce::File file;
        juce::Component* source;
        std::function<void()> onFinished;
    };

    DragChip::DragStarter starter()
    {
        return [this] (const juce::File& f, juce::Component& source, std::function<void()> onFinished)
        {
            starts.push_back ({ f, &source, std::move (onFinished) });
            return startSucceeds;
        };
    }

    std::vector<Start> starts;
    bool startSucceeds = true;
};

juce::Image paintChip (DragChip& chip)
{
    chip.setSize (chipWidth, chipHeight);
    juce::Image image (juce::Image::ARGB, chipWidth, chipHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    chip.paint (g);
    return image;
}

/** Only the field colour and the given text, drawn the way the chip's text is placed: in the field
    less 14 pixels left and right, one line, centred vertically, cut with an ellipsis. */
juce::Image textReference (const juce::String& text, juce::uint32 field, juce::uint32 ink)
{
    juce::Image image (juce::Image::ARGB, chipWidth, chipHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (field));
    g.setColour (juce::Colour (ink));
    g.setFont (juce::FontOptions ({}, 15.0f, juce::Font::bold));
    g.drawText (text, juce::Rectangle<float> (22.0f, 7.0f, chipWidth - 44.0f, chipHeight - 14.0f),
                juce::Justification::centredLeft, true);
    return image;
}

/** Compares the text band (clear of the outline rows and the rounded corners) pixel by pixel. */
bool sameTextBand (const juce::Image& a, const juce::Image& b)
{
    for (int y = 9; y < chipHeight - 9; ++y)
        for (int x = 22; x < chipWidth - 22; ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;

    return true;
}

bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
        && actual.getAlpha() == 0xFF;
}

/** The text pixel furthest from the field colour: a glyph stem fully covered by the text colour. */
juce::Colour strongestTextPixel (const juce::Image& image, juce::Colour field)
{
    juce::Colour best = field;
    int bestDistance = -1;

    for (int y = 9; y < chipHeight - 9; ++y)
    {
        for (int x = 22; x < chipWidth - 22; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto d = std::abs (c.getRed() - field.getRed()) + std::abs (c.getGreen() - field.getGreen())
                         + std::abs (c.getBlue() - field.getBlue());
            if (d > bestDistance)
            {
                best = c;
                bestDistance = d;
            }
        }
    }

    return best;
}

juce::String hex (juce::Colour c) { return juce::String::toHexString ((int) c.getARGB()); }

/** An event of the one mouse, pressed at down and now at now. Every event carries the same time:
    the chip tells presses apart by the presses it is handed, not by a clock, so presses in the same
    millisecond are as distinct as any. */
juce::MouseEvent mouseEvent (DragChip& chip, juce::Point<float> down, juce::Point<float> now, bool moved)
{
    const juce::Time time { 1'700'000'000'000 };
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), now, {},
                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &chip, &chip, time, down, time, 1, moved);
}

/** A new press at the given point, as every drag a user makes begins. */
void press (DragChip& chip, juce::Point<float> at)
{
    chip.mouseDown (mouseEvent (chip, at, at, false));
}

/** A drag event of the press that is held (made at down), the pointer now at now. */
void moveTo (DragChip& chip, juce::Point<float> down, juce::Point<float> now)
{
    chip.mouseDrag (mouseEvent (chip, down, now, true));
}

/** A new gesture: a press at down, then the pointer dragged to now. */
void dragTo (DragChip& chip, juce::Point<float> down, juce::Point<float> now)
{
    press (chip, down);
    moveTo (chip, down, now);
}

const juce::Point<float> pressPoint { 100.0f, 24.0f };

/** A new gesture from the usual press point, dragged by (dx, dy). */
void dragBy (DragChip& chip, float dx, float dy)
{
    dragTo (chip, pressPoint, pressPoint + juce::Point<float> (dx, dy));
}

const juce::Colour ink { palette::ink };
const juce::Colour amber { palette::amber };
const juce::Colour idleField { palette::idleField };
const juce::Colour idleOutlineOnField = idleField.overlaidWith (juce::Colour (palette::idleOutline));
const juce::Colour idleTextOnField = idleField.overlaidWith (juce::Colour (palette::idleText));
} // namespace

//==============================================================================
TEST (DragChip, ColoursAreTheBrightenedAndFadedShades)
{
    EXPECT_EQ (juce::Colour (palette::ink).brighter (0.15f).getARGB(), palette::idleField);
    EXPECT_EQ (juce::Colour (palette::parchment).withAlpha (0.35f).getARGB(), palette::idleOutline);
    EXPECT_EQ (juce::Colour (palette::parchment).withAlpha (0.75f).getARGB(), palette::idleText);
}

TEST (DragChip, NewChipWaitsWithTheDarkOutlinedLook)
{
    DragChip chip;
    EXPECT_EQ (chip.getLabel(), "Transcribe a song to get MIDI");
    EXPECT_EQ (chip.getFile(), juce::File());
    EXPECT_FALSE (chip.isReady());
    EXPECT_TRUE (chip.getMouseCursor() == juce::MouseCursor::DraggingHandCursor);

    const auto image = paintChip (chip);

    EXPECT_EQ (hex (image.getPixelAt (3, 3)), hex (ink));                                  // background
    EXPECT_EQ (hex (image.getPixelAt (chipWidth - 3, chipHeight - 3)), hex (ink));
    EXPECT_EQ (hex (image.getPixelAt (15, 24)), hex (idleField));                          // field
    EXPECT_EQ (hex (image.getPixelAt (chipWidth - 15, 24)), hex (idleField));

    for (auto [x, y] : { std::pair { 8, 24 }, { chipWidth - 9, 24 }, { chipWidth / 2, 7 }, { chipWidth / 2, chipHeight - 8 } })
        EXPECT_TRUE (closeTo (image.getPixelAt (x, y), idleOutlineOnField))
            << "outline at " << x << "," << y << ": " << hex (image.getPixelAt (x, y));

    EXPECT_TRUE (closeTo (strongestTextPixel (image, idleField), idleTextOnField))
        << hex (strongestTextPixel (image, idleField));
    EXPECT_TRUE (sameTextBand (image, textReference ("Transcribe a song to get MIDI", palette::idleField, palette::idleText)));

    FakeDrags drags;
    DragChip fakeChip (drags.starter());
    paintChip (fakeChip);
    dragBy (fakeChip, 40.0f, 0.0f);
    EXPECT_TRUE (drags.starts.empty());
}

TEST (DragChip, LookAndTextFollowFileAndLabel)
{
    ChipFolder temp;
    const auto song = temp.write ("Song 0'32-1'04.mid");
    const auto take = temp.write ("Take 5.mid");
    const auto missing = temp.folder.getChildFile ("Gone.mid");
    const juce::String longLabel = juce::String::repeatedString ("Very long song title ", 6);

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String label;
        bool ready;
        juce::String text;
        bool suffixShows;
    };

    const Case cases[] = {
        { "label and suffix",       song,    "Song 0'32-1'04", true,  "Song 0'32-1'04" + DragChip::readySuffix, true },
        { "empty label: file name", take,    {},               true,  "Take 5.mid" + DragChip::readySuffix, true },
        { "missing file: label",    missing, "Gone",           false, "Gone", false },
        { "too long: ellipsis",     song,    longLabel,        true,  longLabel + DragChip::readySuffix, false },   // the suffix is what the ellipsis cuts
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DragChip chip;
        chip.setFile (c.file, c.label);
        EXPECT_EQ (chip.isReady(), c.ready);
        EXPECT_EQ (chip.getTextToShow (chip.isReady()), c.text);
        EXPECT_TRUE (chip.getMouseCursor() == juce::MouseCursor::DraggingHandCursor);

        const auto image = paintChip (chip);
        const auto field = c.ready ? amber : idleField;
        const auto textColour = c.ready ? palette::ink : palette::idleText;

        EXPECT_EQ (hex (image.getPixelAt (3, 3)), hex (ink));
        EXPECT_EQ (hex (image.getPixelAt (15, 24)), hex (field));

        // The ready field has no outline: its edge column is plain amber.
        if (c.ready)
        {
            EXPECT_EQ (hex (image.getPixelAt (8, 24)), hex (amber));
        }
        else
        {
            EXPECT_TRUE (closeTo (image.getPixelAt (8, 24), idleOutlineOnField));
        }

        EXPECT_TRUE (closeTo (strongestTextPixel (image, field), c.ready ? ink : idleTextOnField))
            << hex (strongestTextPixel (image, field));
        EXPECT_TRUE (sameTextBand (image, textReference (c.text, field.getARGB(), textColour)));

        // Where the suffix shows, the text without it does not match.
        if (c.suffixShows)
        {
            EXPECT_FALSE (sameTextBand (image, textReference (c.label.isEmpty() ? c.file.getFileName() : c.label,
                                                              field.getARGB(), textColour)));
        }
    }
}

TEST (DragChip, LongTextStaysInsideItsRectangle)
{
    ChipFolder temp;
    DragChip chip;
    chip.setFile (temp.write ("a.mid"), juce::String::repeatedString ("W", 80));
    const auto image = paintChip (chip);

    // Right of the text rectangle (and clear of the rounded corners), the field stays bare: the
    // ellipsis cut the text in time.
    for (int y = 15; y < chipHeight - 15; ++y)
        for (int x = chipWidth - 22; x < chipWidth - 10; ++x)
            ASSERT_EQ (hex (image.getPixelAt (x, y)), hex (amber)) << x << "," << y;
}

TEST (DragChip, ReadinessIsAskedAgainAtEveryPaintAndDrag)
{
    ChipFolder temp;
    const auto file = temp.write ("Song.mid");
    FakeDrags drags;
    DragChip chip (drags.starter());
    chip.setFile (file, "Song");

    EXPECT_EQ (hex (paintChip (chip).getPixelAt (15, 24)), hex (amber));

    ASSERT_TRUE (file.deleteFile());
    auto image = paintChip (chip);
    EXPECT_EQ (hex (image.getPixelAt (15, 24)), hex (idleField));
    EXPECT_TRUE (sameTextBand (image, textReference ("Song", palette::idleField, palette::idleText)));
    dragBy (chip, 20.0f, 0.0f);
    EXPECT_TRUE (drags.starts.empty());
    EXPECT_EQ (chip.getFile(), file);   // the chip keeps its file and label

    ASSERT_TRUE (file.replaceWithText ("MThd again"));
    EXPECT_EQ (hex (paintChip (chip).getPixelAt (15, 24)), hex (amber));
    dragBy (chip, 20.0f, 0.0f);
    EXPECT_EQ (drags.starts.size(), 1u);

    // A folder at the path is not a file.
    DragChip folderChip (drags.starter());
    folderChip.setFile (temp.folder, "folder");
    EXPECT_FALSE (folderChip.isReady());
    EXPECT_EQ (hex (paintChip (folderChip).getPixelAt (15, 24)), hex (idleField));
}

TEST (DragChip, DragStartsOnceTheRoundedDistanceExceedsFive)
{
    ChipFolder temp;
    const auto file = temp.write ("Song.mid");

    struct Case { float dx, dy; bool starts; };
    const Case cases[] = {
        { 5.0f, 0.0f, false },
        { 3.0f, 4.0f, false },   // 5 on the diagonal
        { 5.4f, 0.0f, false },
        { 5.5f, 0.0f, true },    // rounds to 6
        { 6.0f, 0.0f, true },
        { 0.0f, -6.0f, true },
    };

    for (const auto& c : cases)
    {
        FakeDrags drags;
        DragChip chip (drags.starter());
        chip.setFile (file, "Song");
        dragBy (chip, c.dx, c.dy);

        ASSERT_EQ (drags.starts.size(), c.starts ? 1u : 0u) << c.dx << "," << c.dy;
        EXPECT_EQ (chip.isDragging(), c.starts);

        if (c.starts)
        {
            EXPECT_EQ (drags.starts[0].file, file);
            EXPECT_EQ (drags.starts[0].source, &chip);
        }
    }
}

TEST (DragChip, OneDragAtATimeUntilItsCompletionArrives)
{
    ChipFolder temp;
    const auto first = temp.write ("First.mid");
    const auto second = temp.write ("Second.mid");
    FakeDrags drags;
    DragChip chip (drags.starter());
    chip.setFile (first, "First");

    dragBy (chip, 10.0f, 0.0f);
    ASSERT_EQ (drags.starts.size(), 1u);

    moveTo (chip, pressPoint, pressPoint + juce::Point<float> (30.0f, 0.0f));   // the same gesture goes on
    dragTo (chip, { 300.0f, 20.0f }, { 340.0f, 20.0f });                        // a later gesture
    chip.setFile (second, "Second");                         // a new file meanwhile
    dragBy (chip, 30.0f, 0.0f);
    EXPECT_EQ (drags.starts.size(), 1u);
    EXPECT_TRUE (chip.isDragging());

    drags.starts[0].onFinished();
    EXPECT_FALSE (chip.isDragging());

    dragBy (chip, 10.0f, 0.0f);
    ASSERT_EQ (drags.starts.size(), 2u);
    EXPECT_EQ (drags.starts[1].file, second);
    EXPECT_TRUE (first.existsAsFile());                       // dragging never moves the file
}

// A drag ends (dropped, refused, or cancelled with Escape) while its button is still held, and the
// press goes on sending drag events, far from where it began. Only a new press may start the next
// drag: a drag the user has just cancelled must not start again by itself, to be dropped at the
// release.
//
// Each case is a script of steps, run on a fresh ready chip:
//   p       a new press at the press point
//   m<dx>   a drag event of the press that is held, dx right of the press point; "=n" after it
//           gives the number of drags asked of the starter so far
//   c       the completion of the latest drag arrives
//   f, s    from now on the starter fails, or succeeds (it succeeds at first)
//   r, w    the chip's file is removed, or written again
// Every case also checks, after each step, that the chip is dragging exactly while a started drag
// has not completed. Every case ends with drag events of a press whose drag has completed or
// could not start: they must start nothing.
TEST (DragChip, OneDragPerPress)
{
    struct Case { const char* what; const char* script; };
    const Case cases[] = {
        { "after the completion the same press starts nothing, however far it goes",
          "p m10=1 c m20=1 m400=1 m-300=1 m0=1 m3=1 m40=1" },
        { "a new press after the completion starts the next drag at once",
          "p m10=1 c m30=1 p m6=2 m50=2 c m50=2 p m-6=3 c m-60=3" },
        { "a press whose pointer has not yet passed the threshold is still free to start",
          "p m2=0 m5=0 m-5=0 m5.4=0 m5.5=1 m80=1 c m80=1" },
        { "a start the platform refuses spends the press; the next press tries again",
          "f p m10=1 m20=1 m400=1 p m10=2 s m30=2 p m6=3 c m60=3" },
        { "a press while a drag runs starts the one drag after its completion",
          "p m10=1 p m10=1 m40=1 c m40=2 m80=2 c m120=2" },
        { "a press on a chip that is not ready stays free until the file is back",
          "r p m10=0 m40=0 w m45=1 c m90=1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ChipFolder temp;
        const auto file = temp.write ("Song.mid");
        FakeDrags drags;
        DragChip chip (drags.starter());
        chip.setFile (file, "Song");
        bool running = false;

        for (const auto& step : juce::StringArray::fromTokens (c.script, " ", {}))
        {
            SCOPED_TRACE ("step " + step.toStdString());

            switch (step[0])
            {
                case 'p':  press (chip, pressPoint); break;
                case 'c':  ASSERT_FALSE (drags.starts.empty()); drags.starts.back().onFinished(); running = false; break;
                case 'f':  drags.startSucceeds = false; break;
                case 's':  drags.startSucceeds = true; break;
                case 'r':  ASSERT_TRUE (file.deleteFile()); break;
                case 'w':  ASSERT_TRUE (file.replaceWithText ("MThd")); break;

                case 'm':
                {
                    const auto before = drags.starts.size();
                    moveTo (chip, pressPoint, pressPoint + juce::Point<float> (step.substring (1).getFloatValue(), 0.0f));
                    EXPECT_EQ (drags.starts.size(), (size_t) step.fromFirstOccurrenceOf ("=", false, false).getIntValue());

                    if (drags.starts.size() > before)
                        running = drags.startSucceeds;

                    break;
                }

                default:   FAIL() << "no such step";
            }

            EXPECT_EQ (chip.isDragging(), running);
        }
    }
}

TEST (DragChip, ADragThatCannotStartDoesNotBlockTheNextOne)
{
    ChipFolder temp;
    FakeDrags drags;
    drags.startSucceeds = false;
    DragChip chip (drags.starter());
    chip.setFile (temp.write ("Song.mid"), "Song");

    dragBy (chip, 10.0f, 0.0f);
    EXPECT_FALSE (chip.isDragging());

    drags.startSucceeds = true;
    dragBy (chip, 10.0f, 0.0f);
    EXPECT_EQ (drags.starts.size(), 2u);
    EXPECT_TRUE (chip.isDragging());

    // The platform's own drag refuses a chip that is not on screen; the chip stays usable.
    DragChip offScreen;
    offScreen.setFile (temp.write ("Other.mid"), "Other");
    dragBy (offScreen, 10.0f, 0.0f);
    EXPECT_FALSE (offScreen.isDragging());
}

TEST (DragChip, CompletionAfterTheChipIsGoneDoesNothing)
{
    ChipFolder temp;
    FakeDrags drags;

    // The chip lives in storage of the test's own, so that anything written into it after its
    // destruction shows.
    alignas (DragChip) unsigned char storage[sizeof (DragChip)];
    auto* chip = new (storage) DragChip (drags.starter());
    chip->setFile (temp.write ("Song.mid"), "Song");
    dragBy (*chip, 10.0f, 0.0f);
    ASSERT_EQ (drags.starts.size(), 1u);

    chip->~DragChip();
    std::memset (storage, 0xA5, sizeof (storage));
    drags.starts[0].onFinished();
    EXPECT_TRUE (std::all_of (std::begin (storage), std::end (storage), [] (unsigned char b) { return b == 0xA5; }));

    // Nor does a stale completion end another chip's drag.
    DragChip next (drags.starter());
    next.setFile (temp.write ("Next.mid"), "Next");
    dragBy (next, 10.0f, 0.0f);
    drags.starts[0].onFinished();
    EXPECT_TRUE (next.isDragging());
}

//==============================================================================
TEST (FileUri, PathIsPercentEncodedByteByByte)
{
    struct Case { const char* path; const char* uri; };
    const Case cases[] = {
        { "/tmp/Vorla/drag/Song 0'32-1'04.mid",  "file:///tmp/Vorla/drag/Song%200%2732-1%2704.mid" },
        { "/a/b+c%d#e?f;g,h=i&j@k:l.mid",       "file:///a/b%2Bc%25d%23e%3Ff%3Bg%2Ch%3Di%26j%40k%3Al.mid" },
        { "/a/\xc3\x89tude \xe2\x99\xab.mid",    "file:///a/%C3%89tude%20%E2%99%AB.mid" },
        { "/a/plain-name_1.~2.MID",              "file:///a/plain-name_1.~2.MID" },
        { "/a/tab\tline\nend.mid",               "file:///a/tab%09line%0Aend.mid" },
    };

    for (const auto& c : cases)
    {
        const juce::File file (juce::CharPointer_UTF8 (c.path));
        const auto uri = fileUriFor (file);
        EXPECT_EQ (uri, c.uri);

        // What a receiver decodes is the very path again (JUCE's own receiver reads "+" as a blank
        // unless it is encoded, which it is).
        EXPECT_EQ (juce::URL::removeEscapeChars (uri.fromFirstOccurrenceOf ("file://", false, false)),
                   file.getFullPathName());
    }
}

TEST (FileUri, DragEntryIsTheUriOnX11)
{
    const juce::File file ("/tmp/Vorla/drag/It's a song.mid");
    const auto entry = platform::externalDragEntryFor (file);

   #if JUCE_LINUX || JUCE_BSD
    EXPECT_EQ (entry, "file:///tmp/Vorla/drag/It%27s%20a%20song.mid");
    EXPECT_TRUE (entry.matchesWildcard ("?*://*", false));   // so JUCE hands it on unchanged
   #else
    EXPECT_EQ (entry, file.getFullPathName());
   #endif
}
