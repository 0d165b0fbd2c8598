#include <gtest/gtest.h>

#include "editor/UserFolders.h"

using namespace vorla;

namespace
{
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
            else
                ::unsetenv (name.toRawUTF8());
        }
    }

    void set (const char* name, const char* value)
    {
        const auto* old = ::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<juce::String> (old) : std::nullopt);

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

private:
    std::vector<std::pair<juce::String, std::optional<juce::String>>> saved;
};
} // namespace

TEST (UserFolders, LieInTheLocalDataFolder)
{
    struct Case { const char* home; const char* xdgDataHome; const char* product; };
    const Case cases[] =
    {
        { "/home/someone", "/data/someone", "/data/someone/Vorla" },
        { "/home/someone", nullptr,         "/home/someone/.local/share/Vorla" },
        { "/home/someone", "",              "/home/someone/.local/share/Vorla" },
        { "/home/someone", "relative/dir",  "/home/someone/.local/share/Vorla" },   // not absolute: ignored
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xdgDataHome != nullptr ? c.xdgDataHome : "<unset>");
        ScopedEnvironment env;
        env.set ("HOME", c.home);
        env.set ("XDG_DATA_HOME", c.xdgDataHome);

        const juce::File product (c.product);
        EXPECT_EQ (appDataDir(), product);
        EXPECT_EQ (webViewDataDir(), product.getChildFile ("WebView2"));
        EXPECT_EQ (dragDir(), product.getChildFile ("drag"));

        // Working out a folder creates nothing.
        EXPECT_FALSE (product.exists());
    }
}
