#include "app/ShortcutProxyStyle.h"

namespace Ombrelix {

int ShortcutProxyStyle::styleHint(StyleHint hint, QStyleOption const* option, QWidget const* widget,
                                  QStyleHintReturn* returnData) const
{
    switch (hint)
    {
        case SH_UnderlineShortcut:
            return 1;
        case SH_ToolTip_WakeUpDelay:
            return 40;    // milliseconds
        case SH_Menu_SubMenuSloppyCloseTimeout:
            return 200;    // milliseconds
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

}    // namespace Ombrelix
