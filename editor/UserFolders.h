#pragma once

#include <juce_core/juce_core.h>

namespace vorla
{

//==============================================================================
/*
    The per-user folders that Vorla keeps outside the host project. They sit in the
    user's local (not roaming) application data, are shared by every plug-in instance
    of the user, and are worked out afresh at every call: nothing here creates, checks
    or caches a folder.

    On Windows the base is the shell's local application-data folder; on Linux it is
    $XDG_DATA_HOME, or ~/.local/share when that is unset or not an absolute path.
*/

/** The product folder: the local application-data folder, then "Vorla". */
juce::File appDataDir();

/** The web view's profile folder: the product folder, then "WebView2". WebView2's user data
    folder on Windows; on Linux WebKit keeps its storage and cache there (JUCE patch 0005). */
juce::File webViewDataDir();

/** Where prepared MIDI files are written for dragging: the product folder, then "drag". Each
    plug-in window writes into a sub-folder of its own there (WindowDragFolder). */
juce::File dragDir();

} // namespace vorla
