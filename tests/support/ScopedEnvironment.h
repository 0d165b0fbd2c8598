#pragma once

// Environment variables changed for the life of a test, and put back afterwards.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace vorla::test
{
/** Sets or removes environment variables; the destructor restores each one as it was before this
    object first changed it (set again, or removed when it was not set). */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            apply (it->first.toRawUTF8(), it->second.has_value() ? it->second->toRawUTF8() : nullptr);
    }

    /** Sets the variable to value, or removes it when value is nullptr. */
    void set (const char* name, const char* value)
    {
        const auto* old = ::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<juce::String> (juce::CharPointer_UTF8 (old)) : std::nullopt);
        apply (name, value);
    }

    void set (const char* name, const juce::String& value)   { set (name, value.toRawUTF8()); }

private:
    static void apply (const char* name, const char* value)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    std::vector<std::pair<juce::String, std::optional<juce::String>>> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};
} // namespace vorla::test
