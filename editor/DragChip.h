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

    One drag per press: a press arms the chip, and the first drag event of that press that finds
    the chip ready, with no drag of its own running, and the pointer further than dragThreshold
    from the press point spends it on a start, whether the platform then starts the drag or not.
    A drag can end while its button is still held (Escape cancels it), and the press then goes on
    sending drag events, far from where it began: they start nothing, so a drag the user cancelled
    is never started again behind their back and dropped at the release. The next press starts
    the next drag at once.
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

    /** A chip without a file, using the platform's external file drag (startExternalFileDrag). */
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

    /** Arms the chip for one drag: every press does, even one made while the last drag's
        completion is still on its way (mouseDrag waits for that). */
    void mouseDown (const juce::MouseEvent&) override;

    /** Starts the press's one drag once the pointer is past the threshold, if the chip is ready,
        armed and not dragging; the start disarms it, whether it succeeds or not. */
    void mouseDrag (const juce::MouseEvent&) override;

    /** True while the file has a path and exists there as a file (asked afresh on every call). */
    bool isReady() const;

    /** True from the start of an external drag until its completion has arrived: only the
        completion clears it (a start the platform refuses leaves it false). */
    bool isDragging() const noexcept                { return dragging; }

    const juce::File& getFile() const noexcept      { return file; }
    const juce::String& getLabel() const noexcept   { return label; }

    /** The platform's external drag of one file, copy only: the starter of a chip made without
        one (a test program wraps it to report each start and completion as it happens).
    */
    static bool startExternalFileDrag (const juce::File& file, juce::Component& source, std::function<void()> onFinished);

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
    bool armed = false;   // from a press until that press's drag is tried
    DragStarter starter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragChip)
};

} // namespace vorla
