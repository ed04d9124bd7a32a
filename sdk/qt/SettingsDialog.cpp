/*
 * Keeps the registries of settings pages and turns them into live widgets for a dialog.
 * RegisteredSettingsPages walks the generators, lays each record's stored values over its schema
 * block and configures a new page from the result. That block stays with the page as the baseline
 * from which store() finds what the user changed. RegisteredSettingsDialog puts the pages into
 * tabs and calls store() on OK. Pages are made once, in the constructor, so a later registration
 * does not appear in an existing object.
 */
#include "sdk/qt/SettingsDialog.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/qt/DialogSeam.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Ombrelix {

Properties SettingsDialog::m_customSettingsSchema;
std::map<std::string, SettingsDialog::WidgetGenerator> SettingsDialog::m_customSettingsWidgetGenerators;

void SettingsDialog::addCustomSettings(Properties const& block)
{
    // A block added without a generator of the same name yields no page, because pages are built
    // from the generator map.
    m_customSettingsSchema.addSubProperties(block.name())->copyFrom(block);
}

namespace {

/// Takes the stored values of the parameters a block knows, keeping their kinds and attributes from the block.
class StoredValues : public Configurable
{
public:
    explicit StoredValues(Properties& block) : m_block(block) {}

    void configure(Properties const* stored) override
    {
        // Null leaves the block's own values, the defaults, in place.
        if (!stored)
            return;
        for (Properties::Param const& param : stored->params())
            if (Properties::Param const* known = m_block.findParam(param.name))
            {
                // Copying the known entry first means only the value comes from storage; stored
                // parameters the block lacks are dropped.
                Properties::Param merged = *known;
                merged.value = param.value;
                (void)m_block.setParamEntry(std::move(merged));
            }
    }

private:
    Properties& m_block;
};

}    // namespace

RegisteredSettingsPages::RegisteredSettingsPages()
{
    for (auto const& [name, generate] : SettingsDialog::m_customSettingsWidgetGenerators)
    {
        Page page;
        page.name = name;
        Properties const* schema = SettingsDialog::m_customSettingsSchema.subProperties(name);
        if (schema)
            page.loaded.copyFrom(*schema);
        page.loaded.setName(name);
        StoredValues stored(page.loaded);
        GlobalSettings::load(name, stored);
        auto const label = page.loaded.attributes().find("label");
        page.title = QString::fromStdString(label != page.loaded.attributes().end() ? label->second : name);
        // QPointer does not own, so from here the page belongs to the parent it is given or,
        // without one, to the destructor.
        page.widget = generate().release();
        page.widget->configure(&page.loaded);
        m_pages.push_back(std::move(page));
    }
}

RegisteredSettingsPages::~RegisteredSettingsPages()
{
    // In RegisteredSettingsDialog this member is destroyed before the QWidget base deletes its
    // children, so pages in tabs still exist here. Having a parent, they are left to Qt.
    for (Page const& page : m_pages)
        if (page.widget && !page.widget->parent())
            delete page.widget.data();
}

bool RegisteredSettingsPages::store() const
{
    bool stored = true;
    for (Page const& page : m_pages)
    {
        if (!page.widget)
            continue;
        Properties edited;
        page.widget->configuration(&edited);
        Properties changed;
        for (Properties::Param const& param : edited.params())
        {
            // The comparison is with the loaded value: width 3 and height 4 loaded, 5 and 4
            // edited, writes width alone.
            Properties::Param const* loaded = page.loaded.findParam(param.name);
            if (!loaded || loaded->value != param.value)
                (void)changed.setParamEntry(param);
        }
        if (!changed.params().empty() && !GlobalSettings::storeParams(page.name, changed))
        {
            Log::error("Settings", "The settings {} could not be stored", page.name);
            stored = false;
        }
    }
    return stored;
}

RegisteredSettingsDialog::RegisteredSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("RegisteredSettingsDialog");
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    if (m_pages.pages().empty())
        layout->addWidget(new QLabel(tr("No plug-in has settings.")));
    else
    {
        auto* tabs = new QTabWidget;
        tabs->setObjectName("pages");
        for (RegisteredSettingsPages::Page const& page : m_pages.pages())
            tabs->addTab(page.widget, page.title);
        layout->addWidget(tabs);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName("buttons");
    // accept() is virtual, so this base-class pointer still reaches the override that stores.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void RegisteredSettingsDialog::accept()
{
    if (!m_pages.store())
    {
        QtHelpers::DialogRequest request;
        request.kind = QtHelpers::DialogRequest::Kind::MessageBox;
        request.key = "settingsNotStored";
        request.title = tr("Settings");
        request.text = tr("The settings could not be stored: they stay as they were.");
        // The modal box would wait for a click, so it is shown only if the request was not
        // answered, windows are visible and no TeamCity build is running.
        if (!QtHelpers::answerDialog(request) && QtHelpers::windowsCanBeSeen() && Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty())
            QMessageBox::warning(this, request.title, request.text);
    }
    QDialog::accept();
}

}    // namespace Ombrelix
