/*
 * Offers the licences of the catalogue as checkable menu entries and keeps the selected
 * identifiers in one state object. A click on an entry and a call from code both change that state
 * first, then bring the ticks into line with it and emit filterChanged. When the catalogue reports
 * a change, the menu is built anew and the selection starts empty.
 */
#include "widgets/DatasetLicenseFilter.h"

#include "model/DatasetLicenseSystem.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>

namespace Ombrelix {

DatasetLicenseFilter::DatasetLicenseFilter(DatasetLicenseSystem const& licenses, QWidget* parent)
    : QPushButton(QStringLiteral("License filter"), parent), m_licenses(&licenses)
{
    m_licenses->licensesChanged.connect(static_cast<SignalReceiver const*>(this), [this] { refreshAvailableLicenses(); });
    m_menu = new QMenu(this);
    UI::preventAutoClose(m_menu);
    // Needs the menu created above, since it clears and fills it.
    refreshAvailableLicenses();
    connect(this, &QPushButton::clicked, this, [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
}

void DatasetLicenseFilter::refreshAvailableLicenses()
{
    m_state.selectedLicenses.clear();
    // The pointers are dropped before the menu is cleared, because QMenu::clear() deletes the
    // actions it owns.
    m_actions.clear();
    m_menu->clear();
    auto const addEntry = [this](QString const& text, QString const& id) {
        QAction* action = m_menu->addAction(text);
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, [this, id](bool checked) { setLicenseIncluded(id, checked); });
        m_actions.push_back(action);
    };
    addEntry(QStringLiteral("None"), QString());
    for (DatasetLicenseSystem::DatasetLicense const& license : m_licenses->definedLicenses())
        addEntry(QString::fromStdString(license.info.name.value()), license.id);
    m_menu->addSeparator();
    // "Clear" is not put in m_actions, whose positions must match "None" followed by the licences.
    connect(m_menu->addAction(QStringLiteral("Clear")), &QAction::triggered, this, [this] { clearFilter(); });
    emit filterChanged();
}

void DatasetLicenseFilter::refreshWidgetState()
{
    std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses = m_licenses->definedLicenses();
    for (std::size_t i = 0; i < m_actions.size(); ++i)
    {
        // The menu may be older than the catalogue's list (licences added without a rebuild); such entries stay.
        if (i > licenses.size())
            break;
        // Entry 0 is "None" with the empty identifier, so entry 3 belongs to licences[2].
        QString const id = i == 0 ? QString() : licenses[i - 1].id;
        // Without the blocker, setChecked() would fire toggled, which edits the selection and
        // calls back into this method.
        QSignalBlocker blocker(m_actions[i]);
        m_actions[i]->setChecked(m_state.selectedLicenses.count(id) > 0);
    }
}

bool DatasetLicenseFilter::isEmpty() const
{
    return m_licenses->definedLicenses().empty();
}

void DatasetLicenseFilter::setSelectedLicenses(std::set<QString> licenses)
{
    // Identifiers the catalogue does not hold stay selected, though no entry shows a tick for
    // them.
    m_state.selectedLicenses = std::move(licenses);
    selectionChanged();
}

void DatasetLicenseFilter::setLicenseIncluded(QString const& id, bool included)
{
    if (included)
        m_state.selectedLicenses.insert(id);
    else
        m_state.selectedLicenses.erase(id);
    selectionChanged();
}

void DatasetLicenseFilter::clearFilter()
{
    m_state.selectedLicenses.clear();
    selectionChanged();
}

void DatasetLicenseFilter::setState(DatasetLicenseFilterState const& state)
{
    m_state = state;
    selectionChanged();
}

void DatasetLicenseFilter::configure(Properties const* properties)
{
    // A null group leaves the selection as it is, but filterChanged is still emitted.
    m_state.configure(properties);
    selectionChanged();
}

void DatasetLicenseFilter::configuration(Properties* properties) const
{
    m_state.configuration(properties);
}

void DatasetLicenseFilter::selectionChanged()
{
    refreshWidgetState();
    emit filterChanged();
}

}    // namespace Ombrelix
