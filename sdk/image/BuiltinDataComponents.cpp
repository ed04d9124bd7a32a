#include "sdk/image/DataComponent.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/DatasetLicenseComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/PointsStorageComponent.h"

namespace Ombrelix {

namespace {

template <class T>
void registerDefault(std::map<std::string, DataComponentFactory::Creator>& creators)
{
    creators[T().id()] = [] { return std::make_unique<T>(); };
}

}    // namespace

// The persistent components of the platform are known from the start, so that readers can recreate them.
DataComponentFactory::DataComponentFactory()
{
    registerDefault<DisplayOptions2d>(m_creators);
    registerDefault<DisplayOptions3d>(m_creators);
    registerDefault<LabelDataComponent>(m_creators);
    registerDefault<DataSourceComponent>(m_creators);
    registerDefault<ImageInfoDataComponent>(m_creators);
    registerDefault<DatasetLicenseComponent>(m_creators);
    registerDefault<PointsStorageComponent>(m_creators);
}

}    // namespace Ombrelix
