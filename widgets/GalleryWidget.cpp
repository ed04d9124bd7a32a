#include "widgets/GroupingGalleryWidget.h"

#include "model/DataDescriptor.h"

namespace Ombrelix {

// The dataset galleries of the database and annotation screens, instantiated in the library.
template class GalleryWidget<DataDescriptor>;
template class GroupingGalleryWidget<DataDescriptor>;

}    // namespace Ombrelix
