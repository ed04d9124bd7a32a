#pragma once

#include "sdk/core/Configurable.h"

#include <QString>

#include <set>

namespace Ombrelix {

class Properties;

/// The licences a list of datasets is restricted to: licence identifiers, the empty one standing for datasets
/// without licence. An empty selection restricts nothing.
///
/// Property group: one true bool parameter per selected identifier, named by it ("none" for the empty identifier).
/// Reading selects the key of every parameter present, whatever its value.
class DatasetLicenseFilterState : public Configurable
{
public:
    DatasetLicenseFilterState() = default;
    DatasetLicenseFilterState(DatasetLicenseFilterState const& other);
    DatasetLicenseFilterState& operator=(DatasetLicenseFilterState const& other);
    ~DatasetLicenseFilterState() override;

    /// Replaces the selection by the keys of the group; a null group changes nothing.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// True for an empty selection, otherwise whether it holds `licenseId`.
    bool accepts(QString const& licenseId) const;

    bool operator==(DatasetLicenseFilterState const& other) const { return selectedLicenses == other.selectedLicenses; }
    bool operator!=(DatasetLicenseFilterState const& other) const { return !(*this == other); }

    std::set<QString> selectedLicenses;
};

}    // namespace Ombrelix
