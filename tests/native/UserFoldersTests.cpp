/*
 * Checks that the product data folder, and its WebView2 and drag subfolders, follow XDG_DATA_HOME
 * only when it is an absolute path, and otherwise fall back to .local/share under HOME, creating
 * nothing.
 */
#include <gtest/gtest.h>

#include "editor/UserFolders.h"
#include "tests/support/ScopedEnvironment.h"

using namespace vorla;

using vorla::test::ScopedEnvironment;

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
        // A nullptr value unsets the variable; env restores both variables at the end of each
        // pass.
        env.set ("XDG_DATA_HOME", c.xdgDataHome);

        const juce::File product (c.product);
        EXPECT_EQ (appDataDir(), product);
        EXPECT_EQ (webViewDataDir(), product.getChildFile ("WebView2"));
        EXPECT_EQ (dragDir(), product.getChildFile ("drag"));

        // Working out a folder creates nothing.
        EXPECT_FALSE (product.exists());
    }
}
