#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorla
{

//==============================================================================
/** The strip at the bottom of the plug-in window that offers the last MIDI file written for the
    page, to be dragged out of the window into the host (as a copy).

    The chip is ready while its file exists as a file. It works that out again at every paint and
    every drag event instead of keeping a flag, so a file removed behind its back (by the user, or
    by the clean-up of another plug-in window) simply shows as not ready at the next paint.
*/
class DragChip : public juce::Component
{
public:
    /** Starts the operating-system drag of one file from the given component, copy only, and
        calls onFinished on the message thread once the drag has ended, whatever its outcome.
        Answers false when no drag could be started; onFinished is then never called.
    */
    using DragStarter = std::function<bool (const juce::File& file,
                                            juce::Component& source,
                                            std::function<void()> onFinished)>;

    /** A chip without a file, using the platform's external file drag. */
    DragChip();

    /** A chip that starts its drags through the given starter (tests use this to stand in for
        the operating system's drag).
    */
    explicit DragChip (DragStarter starterToUse);

    ~DragChip() override;

    /** Offers a new file. An empty label shows the file's name instead. */
    void setFile (const juce::File& newFile, const juce::String& newLabel);

    /** Stops offering the file: the chip keeps its text, shows its not-ready look and refuses
        drags until it is handed a file again. */
    void withdrawFile();

    void paint (juce::Graphics&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** True while the file has a path and exists there as a file (asked afresh on every call). */
    bool isReady() const;

    /** True from the start of an external drag until its completion has arrived. */
    bool isDragging() const noexcept                { return dragging; }

    const juce::File& getFile() const noexcept      { return file; }
    const juce::String& getLabel() const noexcept   { return label; }

    /** The text that paint writes on the chip for the given readiness. */
    juce::String getTextToShow (bool ready) const;

    /** The drag starts once the mouse is further than this (rounded) from the press point. */
    static constexpr int dragThreshold = 5;

    static const juce::String initialLabel;
    static const juce::String readySuffix;

private:
    juce::File file;
    juce::String label { initialLabel };
    bool dragging = false;
    DragStarter starter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragChip)
};

} // namespace vorla
