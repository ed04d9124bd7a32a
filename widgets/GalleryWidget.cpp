#include "widgets/GroupingGalleryWidget.h"
#include "model/DataDescriptor.h"
namespace Ombrelix { template class GalleryWidget<DataDescriptor>; template class GroupingGalleryWidget<DataDescriptor>; }
