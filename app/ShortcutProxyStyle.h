#pragma once

#include <QProxyStyle>

namespace Ombrelix {

/// The platform's default style (no base style is given, so Qt proxies its default) with always underlined
/// shortcut letters and quicker tooltips and submenus.
class ShortcutProxyStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, QStyleOption const* option = nullptr, QWidget const* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}    // namespace Ombrelix
