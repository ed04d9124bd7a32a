#pragma once

#include "sdk/core/Expected.h"

#include <QString>

namespace Ombrelix::Dadoru {

/// Creates a small local project in `folder` (new, or empty) from synthetic images, for trying the application and
/// its export without data of one's own: two 2D and two 3D CT-like datasets, the label-map layers "Organs" (Liver,
/// Kidney) and "Lesions" (Tumour) painted on them, the geometric-annotation layer "Findings" with a landmark and a
/// bounding box per lesion, the tags "Reviewed" (bool), "Quality" (enum) and "Score" (float), and the dataset licence
/// "CC BY 4.0" on the 2D datasets. The project file
/// keeps Database and Export screen settings that export every dataset as NIfTI with the "Organs" label maps.
/// Fails with a message when the folder is not empty or a file cannot be written.
Utils::Expected<void> createDemoProject(QString const& folder);

}    // namespace Ombrelix::Dadoru
