/*
 * Supplies the loaders' destructor and a default seeding that ignores its seed.
 */
#include "sdk/ml/DataLoader.h"

namespace Ombrelix::ML {

DataLoader::~DataLoader() = default;

void DataLoader::setRandomSeed(std::uint64_t) {}

}    // namespace Ombrelix::ML
