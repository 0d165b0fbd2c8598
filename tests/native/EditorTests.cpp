#include <gtest/gtest.h>

#include "TestFolders.h"

#include <csignal>

#include "editor/DragChip.h"
#include "editor/PageWebView.h"
#include "editor/UserFolders.h"
#include "editor/VorlaAudioProcessorEditor.h"
#include "plugin/VorlaAudioProcessor.h"

using namespace vorla;

namespace
{
using vorla::test::ScopedUserFolders;

struct Parts
{
    juce::WebBrowserComponent* webView = nullptr;
    DragChip* chip = nullptr;
    juce::ResizableCornerComponent* corner = nullptr;
};

Parts partsOf (juce::Component& editor)
{
    Parts parts;

    for (auto* child : editor.getChildren())
    {
        if (auto* w = dynamic_cast<juce::WebBrowserComponent*> (child))        parts.webView = w;
        if (auto* c = dynamic_cast<DragChip*> (child))                         parts.chip = c;
        if (auto* r = dynamic_cast<juce::ResizableCornerComponent*> (child))   parts.corner = r;
    }

    return parts;
}

using R = juce::Rectangle<int>;

// Each editor starts a web view. Inside this test program the web view's helper process cannot
// run (the program is not a module that the helper can load), and JUCE writes to the helper's
// pipe after it has gone; the broken pipe must not end the whole test program.
class EditorTest : public ::testing::Test
{
protected:
    EditorTest()    { previousSigpipe = ::signal (SIGPIPE, SIG_IGN); }
    ~EditorTest() override   { ::signal (SIGPIPE, previousSigpipe); }

    ScopedUserFolders folders;

private:
    void (*previousSigpipe) (int) = nullptr;
};
} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAt980x640WithTheWebViewAboveTheChipStrip)
{
    VorlaAudioProcessor processor;
    VorlaAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getLocalBounds(), R (0, 0, 980, 640));
    EXPECT_TRUE (editor.isResizable());

    // The web view is the first child, the chip the second; the resize corner sits on top.
    ASSERT_GE (editor.getNumChildComponents(), 3);
    const auto parts = partsOf (editor);
    ASSERT_NE (parts.webView, nullptr);
    ASSERT_NE (parts.chip, nullptr);
    ASSERT_NE (parts.corner, nullptr);
    EXPECT_EQ (editor.getChildComponent (0), parts.webView);
    EXPECT_EQ (editor.getChildComponent (1), parts.chip);

    EXPECT_EQ (parts.webView->getBounds(), R (0, 0, 980, 592));
    EXPECT_EQ (parts.chip->getBounds(), R (0, 592, 980, 48));
    EXPECT_EQ (parts.corner->getBounds(), R (962, 622, 18, 18));
    EXPECT_TRUE (parts.webView->isVisible());
    EXPECT_TRUE (parts.chip->isVisible());
    EXPECT_TRUE (parts.corner->isVisible());
    EXPECT_TRUE (parts.corner->isAlwaysOnTop());

    EXPECT_EQ (parts.chip->getLabel(), "Transcribe a song to get MIDI");
    EXPECT_EQ (parts.chip->getFile(), juce::File());
    EXPECT_EQ (parts.chip->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
}

TEST_F (EditorTest, LayoutAtOtherSizes)
{
    VorlaAudioProcessor processor;
    VorlaAudioProcessorEditor editor (processor);
    const auto parts = partsOf (editor);
    ASSERT_NE (parts.webView, nullptr);
    ASSERT_NE (parts.chip, nullptr);

    // Hosts set sizes below the limits for a moment (a VST3 host attaching the view sizes the
    // editor to its own window's first size, about 1 px wide). The web view is an X window of
    // its own, which X refuses at zero width or height, so it never gets less than 1 x 1; the
    // chip takes the bottom strip and never leaves the editor.
    struct Case { int w, h; R webView, chip; };
    const Case cases[] =
    {
        { 0,    0,    R (0, 0, 1, 1),        R (0, 0, 0, 0) },
        { 1,    1,    R (0, 0, 1, 1),        R (0, 0, 1, 1) },
        { 1,    47,   R (0, 0, 1, 1),        R (0, 0, 1, 47) },
        { 720,  47,   R (0, 0, 720, 1),      R (0, 0, 720, 47) },
        { 720,  48,   R (0, 0, 720, 1),      R (0, 0, 720, 48) },
        { 720,  49,   R (0, 0, 720, 1),      R (0, 1, 720, 48) },
        { 800,  0,    R (0, 0, 800, 1),      R (0, 0, 800, 0) },
        { 720,  480,  R (0, 0, 720, 432),    R (0, 432, 720, 48) },
        { 980,  640,  R (0, 0, 980, 592),    R (0, 592, 980, 48) },
        { 3000, 2000, R (0, 0, 3000, 1952),  R (0, 1952, 3000, 48) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        editor.setSize (c.w, c.h);
        ASSERT_EQ (editor.getLocalBounds(), R (0, 0, c.w, c.h));

        EXPECT_EQ (parts.webView->getBounds(), c.webView);
        EXPECT_GE (parts.webView->getWidth(), 1);
        EXPECT_GE (parts.webView->getHeight(), 1);

        EXPECT_EQ (parts.chip->getBounds(), c.chip);
        EXPECT_EQ (parts.chip->getBounds().getIntersection (editor.getLocalBounds()), parts.chip->getBounds());
    }
}

TEST_F (EditorTest, HostRequestsAreHeldToTheLimits)
{
    VorlaAudioProcessor processor;
    VorlaAudioProcessorEditor editor (processor);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 720);
    EXPECT_EQ (constrainer->getMinimumHeight(), 480);
    EXPECT_EQ (constrainer->getMaximumWidth(), 3000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 2000);

    struct Case { R requested; int w, h; };
    const Case cases[] =
    {
        { R (0, 0, 100, 100),   720, 480 },
        { R (0, 0, 5000, 5000), 3000, 2000 },
        { R (0, 0, 1200, 300),  1200, 480 },
        { R (0, 0, 1000, 700),  1000, 700 },
    };

    for (const auto& c : cases)
    {
        editor.setBoundsConstrained (c.requested);
        EXPECT_EQ (editor.getWidth(), c.w);
        EXPECT_EQ (editor.getHeight(), c.h);
    }
}

TEST_F (EditorTest, PaintsTheWholeWindowInk)
{
    VorlaAudioProcessor processor;
    VorlaAudioProcessorEditor editor (processor);

    juce::Image image (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }

    for (auto [x, y] : { std::pair { 0, 0 }, { 19, 19 }, { 10, 3 } })
        EXPECT_EQ (image.getPixelAt (x, y).getARGB(), 0xFF12100Bu);
}

TEST_F (EditorTest, OpeningTheWindowDeletesOldDragFilesOnly)
{
    const auto drag = dragDir();
    ASSERT_TRUE (drag.createDirectory());

    const auto old = drag.getChildFile ("old.mid");
    const auto recent = drag.getChildFile ("recent.mid");
    ASSERT_TRUE (old.replaceWithText ("x"));
    ASSERT_TRUE (recent.replaceWithText ("x"));
    ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (25)));

    VorlaAudioProcessor processor;
    VorlaAudioProcessorEditor editor (processor);

    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (recent.existsAsFile());
}

TEST_F (EditorTest, TheProcessorOpensItsEditor)
{
    VorlaAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    ASSERT_NE (dynamic_cast<VorlaAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getLocalBounds(), R (0, 0, 980, 640));
}

//==============================================================================
// The web view shows the served page (the resource-provider root with any path or query) and the
// blank page of a hidden window; anything else (another site, a dropped file, a look-alike
// origin) is refused.
TEST (PageWebView, ShowsOnlyThePageItIsServed)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();

    for (const auto& [url, allowed] : std::vector<std::pair<juce::String, bool>> {
             { root, true },
             { root + "?mock=1", true },
             { root + "index.html", true },
             { "about:blank", true },
             { "https://vorla.app/songs/s1", false },
             { "file:///home/someone/take%20one.wav", false },
             { root.dropLastCharacters (1) + ".evil/", false },
             { root.dropLastCharacters (1), false },
             { "", false },
         })
    {
        EXPECT_EQ (PageWebView::mayShow (url), allowed) << url;
    }
}
