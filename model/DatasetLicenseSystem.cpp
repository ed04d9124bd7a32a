/*
 * Keeps a project's dataset licenses in a list, with an index from id to list element for lookups.
 * Adding a license and reading the project file both build a complete new list and pass it to
 * defineNewLicenses, which checks the ids, announces removals, swaps the list and rebuilds the
 * index.
 */
#include "model/DatasetLicenseSystem.h"

#include "sdk/core/Properties.h"
#include "utils/Utils.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace Ombrelix {

namespace {

bool containsId(std::vector<DatasetLicenseSystem::DatasetLicense> const& licenses, QString const& id)
{
    return std::any_of(licenses.begin(), licenses.end(), [&](auto const& license) { return license.id == id; });
}

}    // namespace

DatasetLicenseSystem::DatasetLicense::DatasetLicense() : id(Utils::randomString(12)) {}

DatasetLicenseSystem::DatasetLicense::DatasetLicense(QString id, DatasetLicenseComponent::DatasetInfo info)
    : id(std::move(id)), info(std::move(info))
{
}

DatasetLicenseSystem::DatasetLicense const* DatasetLicenseSystem::getLicenseById(QString const& id) const
{
    // The pointer refers to an element of m_licenses, so it must not be kept across a change of
    // the list.
    auto found = m_index.find(id);
    return found == m_index.end() ? nullptr : found->second;
}

bool DatasetLicenseSystem::doesLicenseIdExist(QString const& id) const
{
    return m_index.count(id) != 0;
}

std::size_t DatasetLicenseSystem::howManyLicensesWouldBeRemovedWithNewLicenses(std::vector<DatasetLicense> const& proposed) const
{
    return std::size_t(std::count_if(m_licenses.begin(), m_licenses.end(), [&](auto const& license) { return !containsId(proposed, license.id); }));
}

bool DatasetLicenseSystem::defineNewLicenses(std::vector<DatasetLicense> licenses)
{
    // An unchanged list counts as success and sends no signals.
    if (licenses == m_licenses)
        return true;
    // Seeding the set with the empty id lets one insert reject both empty and repeated ids, before
    // anything has changed.
    std::set<QString> ids{QString()};
    for (DatasetLicense const& license : licenses)
        if (!ids.insert(license.id).second)
            return false;

    // Sent while the old list and index are still in place, so a listener can still look up the
    // removed license.
    for (DatasetLicense const& license : m_licenses)
        if (!ids.count(license.id))
            licenseRemoved.emitSignal(license);

    // The index points into the old list, so it is emptied before those elements go away.
    m_index.clear();
    m_licenses = std::move(licenses);
    for (DatasetLicense const& license : m_licenses)
        m_index[license.id] = &license;
    licensesChanged.emitSignal();
    return true;
}

void DatasetLicenseSystem::addNewLicense(DatasetLicenseComponent::DatasetInfo info)
{
    std::vector<DatasetLicense> licenses = m_licenses;
    DatasetLicense license;
    license.info = std::move(info);
    licenses.push_back(std::move(license));
    defineNewLicenses(std::move(licenses));
}

void DatasetLicenseSystem::configure(Properties const* group)
{
    if (!group)
        return;
    std::vector<DatasetLicense> licenses;
    for (Properties const* licenseGroup : group->subProperties())
    {
        DatasetLicense license(QString::fromStdString(licenseGroup->name()), {});
        license.info.configure(licenseGroup);
        licenses.push_back(std::move(license));
    }
    // The previous licenses remain in force when this throws.
    if (!defineNewLicenses(std::move(licenses)))
        throw std::runtime_error("Invalid licenses IDs");
}

void DatasetLicenseSystem::configuration(Properties* group) const
{
    if (!group)
        return;
    // The id becomes the group's name, which is where configure reads it back.
    for (DatasetLicense const& license : m_licenses)
        license.info.configuration(group->subProperties(license.id.toStdString(), true));
}

}    // namespace Ombrelix
