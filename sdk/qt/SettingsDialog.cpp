#include "sdk/qt/SettingsDialog.h"

namespace Ombrelix {

Properties SettingsDialog::m_customSettingsSchema;
std::map<std::string, SettingsDialog::WidgetGenerator> SettingsDialog::m_customSettingsWidgetGenerators;

void SettingsDialog::addCustomSettings(Properties const& block)
{
    m_customSettingsSchema.addSubProperties(block.name())->copyFrom(block);
}

}    // namespace Ombrelix
