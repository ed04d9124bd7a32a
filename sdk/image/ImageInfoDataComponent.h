#pragma once

#include "sdk/core/Parameter.h"
#include "sdk/image/DataComponent.h"

#include <string>

namespace Ombrelix {

/// The patient, study and series identification of an image (from DICOM). Texts are UTF-8; dates are DICOM dates
/// ("YYYYMMDD") as read. Each value is persisted under its parameter name.
class ImageInfoDataComponent : public DataComponent<ImageInfoDataComponent>
{
public:
    /// DICOM patient sex.
    enum class Sex : int
    {
        Unknown = 0,
        Male = 1,
        Female = 2,
        Other = 3
    };

    ImageInfoDataComponent();

    std::string id() const override { return "ImageInfoDataComponent"; }

    Parameter<std::string> patientId{"patientId", ""};
    Parameter<std::string> patientName{"patientName", ""};
    Parameter<Sex> patientSex{"patientSex", Sex::Unknown};
    Parameter<std::string> patientBirthDate{"patientBirthDate", ""};
    Parameter<std::string> patientComment{"patientComment", ""};
    Parameter<std::string> studyId{"studyId", ""};
    Parameter<std::string> studyInstanceUid{"studyInstanceUid", ""};
    Parameter<std::string> studyDescription{"studyDescription", ""};
    Parameter<std::string> studyDate{"studyDate", ""};
    Parameter<std::string> studyTime{"studyTime", ""};
    Parameter<std::string> seriesInstanceUid{"seriesInstanceUid", ""};
    Parameter<std::string> seriesNumber{"seriesNumber", ""};
    Parameter<std::string> seriesDescription{"seriesDescription", ""};
    Parameter<std::string> seriesDate{"seriesDate", ""};
    Parameter<std::string> seriesTime{"seriesTime", ""};
    Parameter<std::string> frameOfReferenceUid{"frameOfReferenceUid", ""};
};

}    // namespace Ombrelix
