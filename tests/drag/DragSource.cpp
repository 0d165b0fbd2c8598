// A bare window holding one DragChip that offers the file named on the command line, using the
// platform's real external drag. It reports on stdout, as each happens, what a test driving it
// needs to wait for and count:
//   ready            the window is on screen and the chip is ready
//   press            the chip was handed a press (mouseDown)
//   drag <x> <y>     the chip was handed a drag event at that point of its own
//   release          the chip was handed the press's release (mouseUp)
//   drag-started     the chip started an external drag (its starter said so)
//   drag-not-started the chip tried to, and the platform refused
//   drag-finished    that drag's completion arrived, and the chip has seen it
// The starts and completions are the chip's own calls through its starter, wrapped around the
// platform's drag that a plug-in's chip uses, so every one is reported, however short the drag.
//
// usage: vorla_drag_source <file> <label>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DragChip.h"

#include <iostream>

using namespace vorla;

namespace
{
class SourceWindow final : public juce::Component,
                           private juce::Timer
{
public:
    SourceWindow (const juce::File& file, const juce::String& label)
    {
        setName ("vorla drag source");
        setOpaque (true);
        chip.setFile (file, label);
        chip.addMouseListener (this, false);
        addAndMakeVisible (chip);
        setBounds (40, 40, 480, 48);
        addToDesktop (0);
        setVisible (true);
        startTimer (10);
    }

    ~SourceWindow() override
    {
        chip.removeMouseListener (this);
        removeFromDesktop();
    }

    void resized() override { chip.setBounds (getLocalBounds()); }

    // The chip's own mouse events, as the chip was handed them (this window listens to it).
    void mouseDown (const juce::MouseEvent&) override  { say ("press"); }
    void mouseUp (const juce::MouseEvent&) override    { say ("release"); }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        const auto at = e.getEventRelativeTo (&chip).getPosition();
        say ("drag " + juce::String (at.x) + " " + juce::String (at.y));
    }

private:
    void timerCallback() override
    {
        if (isShowing() && getPeer() != nullptr && chip.isReady())
        {
            stopTimer();
            say ("ready");
        }
    }

    static void say (const juce::String& line) { std::cout << line << std::endl; }

    static bool startReported (const juce::File& file, juce::Component& source, std::function<void()> onFinished)
    {
        const auto started = DragChip::startExternalFileDrag (file, source, [onFinished = std::move (onFinished)]
        {
            onFinished();
            say ("drag-finished");
        });

        say (started ? "drag-started" : "drag-not-started");
        return started;
    }

    DragChip chip { startReported };
};
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::cerr << "usage: vorla_drag_source <file> <label>" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File file { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    const juce::String label { juce::CharPointer_UTF8 (argv[2]) };
    SourceWindow window { file, label };
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
