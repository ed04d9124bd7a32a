#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Ombrelix {

/// The registry of settings pages that plug-ins add to the platform's settings dialog: one schema block and one
/// page generator per settings record, both under the record's settings name. GUI thread.
class SettingsDialog
{
public:
    /// A page for one settings record: the dialog loads it from the record's block (`configure`) and collects the
    /// edited values back into a block (`configuration`).
    class CustomSettingsWidget : public QWidget, public Configurable
    {
    public:
        using QWidget::QWidget;
    };

    /// Makes a new page; the caller is its sole owner.
    using WidgetGenerator = std::function<std::unique_ptr<CustomSettingsWidget>()>;

    /// One sub-block per registered record, named by its settings name, holding the record's parameters.
    static Properties m_customSettingsSchema;
    static std::map<std::string, WidgetGenerator> m_customSettingsWidgetGenerators;

    /// Adds the block (named by its settings name) to the schema.
    static void addCustomSettings(Properties const& block);

    /// Registers the page `Widget` for the record `Record`: the schema gets the record's configuration once (the
    /// first registration), the generator is set (replacing an earlier one).
    template <class Record, class Widget>
    static void addCustomSettingsWidget()
    {
        std::string const name = GlobalSettings::settingsName<Record>();
        if (!m_customSettingsSchema.subProperties(name))
        {
            Properties block(name);
            Record record;
            record.configuration(&block);
            addCustomSettings(block);
        }
        m_customSettingsWidgetGenerators[name] = [] { return std::unique_ptr<CustomSettingsWidget>(std::make_unique<Widget>()); };
    }
};

}    // namespace Ombrelix
