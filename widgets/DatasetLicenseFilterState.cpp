/*
 * Holds a set of licence identifiers and translates it to and from a property group. The empty
 * identifier cannot serve as a readable key, so it is written as the reserved word and turned back
 * on reading.
 */
#include "widgets/DatasetLicenseFilterState.h"

#include "sdk/core/Properties.h"

namespace Ombrelix {

namespace {

// The key that stands for datasets without licence.
char const* const noLicenseKey = "none";

}    // namespace

DatasetLicenseFilterState::DatasetLicenseFilterState(DatasetLicenseFilterState const& other)
    : Configurable(), selectedLicenses(other.selectedLicenses)
{
}

DatasetLicenseFilterState& DatasetLicenseFilterState::operator=(DatasetLicenseFilterState const& other)
{
    selectedLicenses = other.selectedLicenses;
    return *this;
}

DatasetLicenseFilterState::~DatasetLicenseFilterState() = default;

void DatasetLicenseFilterState::configure(Properties const* properties)
{
    if (!properties)
        return;
    // The set is built aside and then replaces the old one, so a group without parameters leaves
    // an empty selection, which accepts every dataset.
    std::set<QString> selection;
    // The presence of a key selects its licence; the stored value is not read.
    for (Properties::Param const& param : properties->params())
        selection.insert(param.name == noLicenseKey ? QString() : QString::fromStdString(param.name));
    selectedLicenses = std::move(selection);
}

void DatasetLicenseFilterState::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (QString const& id : selectedLicenses)
        properties->setParam(id.isEmpty() ? std::string(noLicenseKey) : id.toStdString(), true);
}

bool DatasetLicenseFilterState::accepts(QString const& licenseId) const
{
    // With only the empty identifier selected, datasets without licence pass and all others are
    // rejected.
    return selectedLicenses.empty() || selectedLicenses.count(licenseId) > 0;
}

}    // namespace Ombrelix
