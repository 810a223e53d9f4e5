/*
 * Checks that the applet lookup takes whole, case-exact names only, and that a word counts as an
 * applet name unless it starts with a dash; even the empty word counts, though the lookup then
 * finds nothing.
 */
#include <gtest/gtest.h>

#include "entry/update_main.h"
#include "flash/update_layout.h"

TEST(AppletTable, FindsExactNamesOnly) {
    EXPECT_NE(UPDATE_FindApplet("flashcp"), nullptr);
    EXPECT_NE(UPDATE_FindApplet("flash_eraseall"), nullptr);
    EXPECT_EQ(UPDATE_FindApplet("update"), &UPDATE_Main);
    EXPECT_EQ(UPDATE_FindApplet("Flashcp"), nullptr);
    EXPECT_EQ(UPDATE_FindApplet("flashcp2"), nullptr);
    EXPECT_EQ(UPDATE_FindApplet("flash"), nullptr);
    EXPECT_EQ(UPDATE_FindApplet(""), nullptr);
}

TEST(AppletTable, DashWordIsNeverAnAppletName) {
    EXPECT_FALSE(UPDATE_IsAppletName("-flashcp"));
    EXPECT_FALSE(UPDATE_IsAppletName("-"));
    EXPECT_TRUE(UPDATE_IsAppletName("flashcp"));
    EXPECT_TRUE(UPDATE_IsAppletName(""));
}
