#include "sdk/image/ImageInfoDataComponent.h"

namespace Ombrelix {

ImageInfoDataComponent::ImageInfoDataComponent()
{
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&patientId, &patientName, &patientSex, &patientBirthDate,
                                                                          &studyInstanceUid, &studyDescription, &studyDate,
                                                                          &seriesInstanceUid, &seriesDescription, &seriesDate})
        registerParameter(parameter);
}

}    // namespace Ombrelix
