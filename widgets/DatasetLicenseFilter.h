#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "widgets/DatasetLicenseFilterState.h"

#include <QPushButton>
#include <QString>

#include <set>
#include <vector>

class QAction;
class QMenu;

namespace Ombrelix {

class DatasetLicenseSystem;

/// The push button with a check-list menu that restricts a list of datasets to some licences of the project's
/// catalogue ("None" standing for datasets without licence). The owner reads the selection after every
/// `filterChanged`. Rebuilding the catalogue's list rebuilds the menu and clears the selection.
class DatasetLicenseFilter : public QPushButton, public Configurable, public SignalReceiver
{
    Q_OBJECT

public:
    /// `licenses` must outlive the button.
    explicit DatasetLicenseFilter(DatasetLicenseSystem const& licenses, QWidget* parent = nullptr);

    /// Rebuilds the menu from the catalogue and clears the selection.
    void refreshAvailableLicenses();
    /// Ticks the entries of the selected licences.
    void refreshWidgetState();

    std::set<QString> const& selectedLicenses() const { return m_state.selectedLicenses; }
    /// The catalogue holds no licence; owners hide the button then.
    bool isEmpty() const;
    bool hasFilter() const { return !m_state.selectedLicenses.empty(); }

    void setSelectedLicenses(std::set<QString> licenses);
    void setLicenseIncluded(QString const& id, bool included);
    void clearFilter();
    void setState(DatasetLicenseFilterState const& state);
    DatasetLicenseFilterState const& state() const { return m_state; }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    QMenu* menu() const { return m_menu; }
    /// "None" first, then one entry per licence of the catalogue.
    std::vector<QAction*> const& entries() const { return m_actions; }

signals:
    void filterChanged();

private:
    void selectionChanged();

    DatasetLicenseSystem const* m_licenses;
    QMenu* m_menu = nullptr;
    std::vector<QAction*> m_actions;
    DatasetLicenseFilterState m_state;
};

}    // namespace Ombrelix
