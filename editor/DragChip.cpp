#include "editor/DragChip.h"
#include "editor/Palette.h"
#include "editor/native/Platform.h"

namespace vorla
{

const juce::String DragChip::initialLabel { "Transcribe a song to get MIDI" };
const juce::String DragChip::readySuffix { juce::CharPointer_UTF8 ("  \xc2\xb7  drag into your DAW") };

//==============================================================================
DragChip::DragChip() : DragChip (startExternalFileDrag) {}

DragChip::DragChip (DragStarter starterToUse)
    : starter (std::move (starterToUse))
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

DragChip::~DragChip() = default;

//==============================================================================
void DragChip::setFile (const juce::File& newFile, const juce::String& newLabel)
{
    file = newFile;
    label = newLabel.isNotEmpty() ? newLabel : newFile.getFileName();
    repaint();
}

void DragChip::withdrawFile()
{
    file = juce::File();
    repaint();
}

bool DragChip::startExternalFileDrag (const juce::File& file, juce::Component& source, std::function<void()> onFinished)
{
    return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ platform::externalDragEntryFor (file) },
                                                                      false,
                                                                      &source,
                                                                      std::move (onFinished));
}

bool DragChip::isReady() const
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

juce::String DragChip::getTextToShow (bool ready) const
{
    return ready ? label + readySuffix : label;
}

//==============================================================================
void DragChip::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::ink));

    const auto field = getLocalBounds().toFloat().reduced (8.0f, 7.0f);
    const auto ready = isReady();

    g.setColour (juce::Colour (ready ? palette::amber : palette::idleField));
    g.fillRoundedRectangle (field, 8.0f);

    if (ready)
    {
        g.setColour (juce::Colour (palette::ink));
    }
    else
    {
        g.setColour (juce::Colour (palette::idleOutline));
        g.drawRoundedRectangle (field.reduced (0.5f), 8.0f, 1.0f);
        g.setColour (juce::Colour (palette::idleText));
    }

    g.setFont (juce::FontOptions ({}, 15.0f, juce::Font::bold));
    g.drawText (getTextToShow (ready), field.reduced (14.0f, 0.0f), juce::Justification::centredLeft, true);
}

void DragChip::mouseDown (const juce::MouseEvent&)
{
    // Every press the chip is handed begins a gesture of its own (JUCE passes on no second button
    // pressed while one is held), after the last one's release. The previous drag's completion
    // may still be on its way (a target answers a drop once it has read the file): the press is
    // armed all the same, and mouseDrag waits for the completion before it starts anything.
    armed = true;
}

void DragChip::mouseDrag (const juce::MouseEvent& e)
{
    if (! isReady() || dragging || ! armed || e.getDistanceFromDragStart() <= dragThreshold)
        return;

    // The press is spent by this start, whatever comes of it. A drag can end while its button is
    // still held (Escape cancels it), and the same press goes on sending drag events: they must
    // not start a drag the user never asked for, whose release would drop the file the user had
    // just cancelled. A start the platform refuses is not tried again at later drag events of the
    // press either: what refused it (the chip not on screen, the platform's drag busy) is not
    // mended by moving on, and a drag that starts far from where the pointer left the chip is not
    // what the user began. The next press tries again.
    armed = false;
    dragging = true;

    // The host may close the window while the operating system's drag still runs: the completion
    // then finds the chip gone and does nothing.
    juce::Component::SafePointer<DragChip> self (this);

    const auto started = starter (file, *this, [self]
    {
        if (auto* chip = self.getComponent())
            chip->dragging = false;
    });

    // A drag that never started never completes either; without this the chip would refuse
    // every drag until the window closes.
    if (! started)
        dragging = false;
}

} // namespace vorla
