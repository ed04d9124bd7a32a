#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DatasetLicenseComponent.h"

#include <QString>

#include <cstddef>
#include <map>
#include <vector>

namespace Ombrelix {

class Properties;

/// The project's catalogue of dataset licences; descriptors refer to one licence by its identifier.
///
/// Identifiers are non-empty and unique. Pointers from `getLicenseById` and references into `definedLicenses()`
/// stay valid until the next successful replacement of the list.
/// Project-file group "datasetLicenses": one sub-group per licence, named by its identifier, holding the terms.
class DatasetLicenseSystem
{
public:
    struct DatasetLicense
    {
        /// A licence with a fresh 12-character identifier and default terms.
        DatasetLicense();
        DatasetLicense(QString id, DatasetLicenseComponent::DatasetInfo info);

        QString id;
        DatasetLicenseComponent::DatasetInfo info;

        bool operator==(DatasetLicense const& other) const { return id == other.id && info == other.info; }
        bool operator!=(DatasetLicense const& other) const { return !(*this == other); }
    };

    DatasetLicenseSystem() = default;
    DatasetLicenseSystem(DatasetLicenseSystem const&) = delete;
    DatasetLicenseSystem& operator=(DatasetLicenseSystem const&) = delete;

    /// A licence left the catalogue; during delivery it is still in the list and the index.
    Signal<DatasetLicense const&> licenseRemoved;
    /// The list was replaced.
    Signal<> licensesChanged;

    std::vector<DatasetLicense> const& definedLicenses() const { return m_licenses; }
    bool hasLicenses() const { return !m_licenses.empty(); }
    /// Null for an unknown or empty identifier.
    DatasetLicense const* getLicenseById(QString const& id) const;
    bool doesLicenseIdExist(QString const& id) const;
    /// How many current licences the proposed list would drop.
    std::size_t howManyLicensesWouldBeRemovedWithNewLicenses(std::vector<DatasetLicense> const& proposed) const;

    /// Replaces the list: `licenseRemoved` for each dropped licence in old order, then `licensesChanged`.
    /// False, changing and emitting nothing, when an identifier is empty or repeats; true without signals when the
    /// list equals the current one.
    bool defineNewLicenses(std::vector<DatasetLicense> licenses);
    /// Appends a licence with a fresh identifier and these terms.
    void addNewLicense(DatasetLicenseComponent::DatasetInfo info);

    /// Reads the "datasetLicenses" group (null: nothing); throws std::runtime_error "Invalid licenses IDs".
    void configure(Properties const* group);
    void configuration(Properties* group) const;

private:
    std::vector<DatasetLicense> m_licenses;
    std::map<QString, DatasetLicense const*> m_index;
};

/// Clears the licence identifier of every record that carries `removed`, so that none refers to a licence the
/// catalogue no longer holds. `Records` is a range of pointers to objects with `datasetLicenseId()` and
/// `setDatasetLicenseId(QString)` (the project's descriptors); connect it to `DatasetLicenseSystem::licenseRemoved`.
template <class Records>
void clearRemovedLicense(Records const& records, DatasetLicenseSystem::DatasetLicense const& removed)
{
    for (auto const& record : records)
        if (record->datasetLicenseId() == removed.id)
            record->setDatasetLicenseId(QString());
}

}    // namespace Ombrelix
