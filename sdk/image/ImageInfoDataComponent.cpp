/*
 * Registers the identification parameters with the component base by address, once per constructed
 * object.
 */
#include "sdk/image/ImageInfoDataComponent.h"

namespace Ombrelix {

ImageInfoDataComponent::ImageInfoDataComponent()
{
    // The members exist before this body runs. The list type is spelled out because patientSex has
    // another parameter type than the texts. A new parameter must be added here too.
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&patientId, &patientName, &patientSex, &patientBirthDate, &patientComment,
                                                                          &studyId, &studyInstanceUid, &studyDescription, &studyDate, &studyTime,
                                                                          &seriesInstanceUid, &seriesNumber, &seriesDescription, &seriesDate,
                                                                          &seriesTime, &frameOfReferenceUid})
        registerParameter(parameter);
}

}    // namespace Ombrelix
