#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/*
    The colours that the native side paints with, as ARGB: the page's own (its style sheet's
    --ink, --amber and --parchment), and what the drag chip makes of them while it has no file.
*/
namespace vorla::palette
{
    constexpr juce::uint32 ink          = 0xFF12100B;
    constexpr juce::uint32 amber        = 0xFFE8A33D;
    constexpr juce::uint32 parchment    = 0xFFF2EAD8;

    constexpr juce::uint32 idleField    = 0xFF302F2A;   // ink brightened by 0.15
    constexpr juce::uint32 idleOutline  = 0x59F2EAD8;   // parchment at alpha 0.35
    constexpr juce::uint32 idleText     = 0xBFF2EAD8;   // parchment at alpha 0.75
}
