#pragma once

#include "model/DatasetLicenseSystem.h"
#include "widgets/FramedWidgetWithButtons.h"

#include <vector>

class QTableWidget;

namespace Ombrelix {

/// The list with which the project settings define the licence catalogue: one row per licence with its name and an
/// "Edit" button, and header buttons to remove, move and add licences. Works on its own copy; the owner takes the
/// result with `currentState`.
class DatasetLicenseEditor : public FramedWidgetWithButtons
{
    Q_OBJECT

public:
    explicit DatasetLicenseEditor(QWidget* parent = nullptr);

    void setCurrentState(std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses);
    std::vector<DatasetLicenseSystem::DatasetLicense> const& currentState() const { return m_licenses; }
    void addLicense(DatasetLicenseSystem::DatasetLicense const& license);

    QTableWidget* table() const { return m_table; }

private:
    void removeSelected();
    /// Swaps the current row with the one `offset` rows away, when there is one.
    void moveSelected(int offset);
    void addNew();
    void editRowOf(QWidget const* editButton);

    std::vector<DatasetLicenseSystem::DatasetLicense> m_licenses;
    QTableWidget* m_table = nullptr;
};

/// The form for the terms of one licence, edited in place. True when it was accepted with a name, which must differ
/// from the names of the other licences of `licenses` (keeping the initial name is allowed).
bool licenseEditPopup(DatasetLicenseComponent::DatasetInfo& terms, std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses,
                      QWidget* parent = nullptr);

}    // namespace Ombrelix
