#pragma once

#include "sdk/core/Parameter.h"
#include "sdk/image/DataComponent.h"
#include "sdk/image/PixelType.h"

namespace Ombrelix {

/// How a NIfTI image was read: whether the reader reported the file as left-handed, and the pixel type in the file.
/// Both are registered parameters ("loadedLeftHanded", "originalDataType"); their defaults are the values given to
/// the constructor.
class NiftiIODataComponent : public DataComponent<NiftiIODataComponent>
{
public:
    explicit NiftiIODataComponent(bool loadedLeftHanded = false, PixelType originalDataType = PixelType::UByte);

    std::string id() const override { return "NiftiIODataComponent"; }

    Parameter<bool> loadedLeftHanded;
    Parameter<PixelType> originalDataType;
};

/// Registers "NiftiIODataComponent" with the component factory; created components start as not left-handed with
/// unsigned 8-bit data (part of the application's global registrations).
void registerNiftiIODataComponent();

}    // namespace Ombrelix
