#include "sdk/ml/DataLoader.h"

#include "sdk/core/Properties.h"

namespace Ombrelix::ML {

DataLoader::~DataLoader() = default;

void DataLoader::reinit()
{
    Properties own;
    configuration(&own);
    configure(&own);
}

void DataLoader::setRandomSeed(std::uint64_t) {}

}    // namespace Ombrelix::ML
