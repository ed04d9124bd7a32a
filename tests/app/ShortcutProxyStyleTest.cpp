/*
 * Checks that ShortcutProxyStyle gives its own fixed values for three style hints and agrees with
 * a plain QProxyStyle on four others.
 */
#include "app/ShortcutProxyStyle.h"

#include <QProxyStyle>

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(ShortcutProxyStyle, ChangesThreeHintsAndPassesTheRestOn)
{
    ShortcutProxyStyle style;
    EXPECT_EQ(style.styleHint(QStyle::SH_UnderlineShortcut), 1);
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 40);
    EXPECT_EQ(style.styleHint(QStyle::SH_Menu_SubMenuSloppyCloseTimeout), 200);

    // Asked at run time, since these values depend on the base style in use.
    QProxyStyle plain;
    for (QStyle::StyleHint hint : {QStyle::SH_ToolTipLabel_Opacity, QStyle::SH_Menu_SubMenuPopupDelay,
                                   QStyle::SH_ItemView_ActivateItemOnSingleClick, QStyle::SH_Widget_Animation_Duration})
        EXPECT_EQ(style.styleHint(hint), plain.styleHint(hint)) << hint;
}
