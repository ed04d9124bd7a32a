/*
 * Keeps a process-wide list of data controller factories, asks each one whether it accepts the
 * given data, and creates controllers by their full name.
 */
#include "sdk/algorithm/DataController.h"

#include <algorithm>

namespace Ombrelix {

DataController::~DataController() = default;

DataControllerRegistry& DataControllerRegistry::get()
{
    static DataControllerRegistry registry;
    return registry;
}

void DataControllerRegistry::registerController(std::string const& fullName, Accepts accepts, Creator creator)
{
    // Removing first keeps names unique; a name registered again moves to the end of the order.
    unregisterController(fullName);
    m_entries.push_back({fullName, std::move(accepts), std::move(creator)});
}

void DataControllerRegistry::unregisterController(std::string const& fullName)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](Entry const& e) { return e.fullName == fullName; }), m_entries.end());
}

std::vector<std::string> DataControllerRegistry::compatibleDataControllers(DataList const& data) const
{
    std::vector<std::string> names;
    // An entry without an `accepts` function is listed for any data.
    for (Entry const& entry : m_entries)
        if (!entry.accepts || entry.accepts(data))
            names.push_back(entry.fullName);
    return names;
}

std::unique_ptr<DataController> DataControllerRegistry::createDataController(std::string const& fullName, DataList const& data) const
{
    // Acceptance is not asked again here: the name alone decides which creator runs.
    for (Entry const& entry : m_entries)
        if (entry.fullName == fullName)
            return entry.creator ? entry.creator(data) : nullptr;
    return nullptr;
}

namespace AlgorithmUtils {

std::string parseAlgorithmName(std::string const& fullName)
{
    // The last ";" counts: "Filter;Smooth;Gauss" gives "Gauss", and a text ending in ";" gives an
    // empty name.
    std::size_t const separator = fullName.rfind(';');
    return separator == std::string::npos ? fullName : fullName.substr(separator + 1);
}

}    // namespace AlgorithmUtils

}    // namespace Ombrelix
