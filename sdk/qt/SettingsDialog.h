#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

/// The pages registered in `SettingsDialog`, each made by its generator and loaded with the stored values of its
/// record over the schema's defaults, in the order of their settings names. Whoever shows a page takes it over (as
/// its parent); pages nobody took are deleted with this object.
class RegisteredSettingsPages
{
public:
    struct Page
    {
        std::string name;
        /// The schema block's "label", else the settings name.
        QString title;
        QPointer<SettingsDialog::CustomSettingsWidget> widget;
        /// What the page was loaded with.
        Properties loaded;
    };

    RegisteredSettingsPages();
    ~RegisteredSettingsPages();
    RegisteredSettingsPages(RegisteredSettingsPages const&) = delete;
    RegisteredSettingsPages& operator=(RegisteredSettingsPages const&) = delete;

    std::vector<Page> const& pages() const { return m_pages; }

    /// Stores, for every page still there, the parameters the user changed on it; the others stay as stored, so
    /// that another editor of the same record (a page of the application's own) keeps its changes. False when a
    /// group could not be written.
    bool store() const;

private:
    std::vector<Page> m_pages;
};

/// The platform's settings dialog for hosts without one of their own: one tab per registered page, "OK" stores what
/// was changed, "Cancel" drops it.
class RegisteredSettingsDialog : public QDialog
{
public:
    explicit RegisteredSettingsDialog(QWidget* parent = nullptr);

    RegisteredSettingsPages const& pages() const { return m_pages; }
    void accept() override;

private:
    RegisteredSettingsPages m_pages;
};

}    // namespace Ombrelix
