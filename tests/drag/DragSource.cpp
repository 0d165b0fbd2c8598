// A bare window holding one DragChip that offers the file named on the command line, using the
// platform's real external drag. It reports on stdout what a test driving it needs to wait for:
//   ready          the window is on screen and the chip is ready
//   drag-started   the chip started an external drag
//   drag-finished  that drag's completion arrived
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
        addAndMakeVisible (chip);
        setBounds (40, 40, 480, 48);
        addToDesktop (0);
        setVisible (true);
        startTimer (10);
    }

    ~SourceWindow() override { removeFromDesktop(); }

    void resized() override { chip.setBounds (getLocalBounds()); }

private:
    void timerCallback() override
    {
        if (! announced && isShowing() && getPeer() != nullptr && chip.isReady())
        {
            announced = true;
            say ("ready");
        }

        if (chip.isDragging() != wasDragging)
        {
            wasDragging = chip.isDragging();
            say (wasDragging ? "drag-started" : "drag-finished");
        }
    }

    static void say (const char* line) { std::cout << line << std::endl; }

    DragChip chip;
    bool announced = false, wasDragging = false;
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
