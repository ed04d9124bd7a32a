/*
 * Registers the two details of a NIfTI read as parameters and makes the component available
 * through the factory.
 */
#include "sdk/image/NiftiIODataComponent.h"

namespace Ombrelix {

NiftiIODataComponent::NiftiIODataComponent(bool loadedLeftHanded, PixelType originalDataType)
    : loadedLeftHanded("loadedLeftHanded", loadedLeftHanded), originalDataType("originalDataType", originalDataType)
{
    // The constructor's arguments hide the fields of the same name; without `this->` the address
    // of an argument would be registered.
    registerParameter(&this->loadedLeftHanded);
    registerParameter(&this->originalDataType);
}

void registerNiftiIODataComponent()
{
    DataComponentFactory::get().registerComponent("NiftiIODataComponent",
                                                  [] { return std::make_unique<NiftiIODataComponent>(false, PixelType::UByte); });
}

}    // namespace Ombrelix
