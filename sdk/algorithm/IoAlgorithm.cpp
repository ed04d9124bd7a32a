#include "sdk/algorithm/IoAlgorithm.h"

namespace Ombrelix {

IoAlgorithm::IoAlgorithm(IoMode mode, int locations) : m_ioMode(mode), m_locations(locations)
{
    registerParameter(&m_location);
}

IoAlgorithm::~IoAlgorithm() = default;

std::vector<std::string> IoAlgorithm::supportedFileExtensions() const
{
    return {};
}

void IoAlgorithm::configureFromGlobalSettings() {}

}    // namespace Ombrelix
