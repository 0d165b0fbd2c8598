#pragma once

#include <juce_core/juce_core.h>

namespace vorla::webview
{
/** Starts Debian's XSETTINGS daemon on $DISPLAY with the given settings (one "Name value" a
    line) and waits until it owns the settings of screen 0, so that every program started
    afterwards reads them, as on a desktop whose settings daemon is running. Answers false if
    the daemon did not start or took no ownership within the time given. */
bool startXSettingsDaemon (juce::ChildProcess& daemon, const juce::File& configFile,
                           const juce::String& settings, int timeoutMs);
} // namespace vorla::webview
