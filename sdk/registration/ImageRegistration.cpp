/*
 * Picks a registration method by its mode name and runs it on the two sets. The chosen algorithm
 * lives only for the duration of `compute()`, gets the settings sub-group named after the mode,
 * and hands back its status. The sets are held as plain pointers and must outlive the call.
 */
#include "sdk/registration/ImageRegistration.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/DemonsRegistration.h"
#include "sdk/registration/LinearRegistration.h"

namespace Ombrelix {

namespace {

// Sizes and spacings may differ, but a slice does not pair with a volume.
bool registrationPairFits(SharedImageSet const* fixed, SharedImageSet const* moving)
{
    if (!fixed || !moving || fixed->size() != 1 || moving->size() != 1)
        return false;
    ImageDescriptor const& a = fixed->img(0)->descriptor();
    ImageDescriptor const& b = moving->img(0)->descriptor();
    return a.channels() == b.channels() && a.dimension() == b.dimension();
}

}    // namespace

ImageRegistration::ImageRegistration(SharedImageSet* fixed, SharedImageSet* moving, int transformationModel, bool)
    : m_fixed(fixed), m_moving(moving), m_transformationModel(transformationModel)
{
}

void ImageRegistration::configure(Properties const* properties)
{
    if (!properties)
        return;
    properties->param("Mode", m_mode);
    m_settings = *properties;
}

void ImageRegistration::configuration(Properties* properties) const
{
    if (!properties)
        return;
    *properties = m_settings;
    // Set after the copy, so the mode in use is written even if `configure()` never ran.
    properties->setParam("Mode", m_mode);
}

void ImageRegistration::compute()
{
    // Both the rejected pair and the unknown mode at the end leave with this status.
    setStatus(InvalidInput);
    if (!registrationPairFits(m_fixed, m_moving))
    {
        Log::error("ImageRegistration", "The images cannot be registered: each set needs one image of the same dimension and channels");
        return;
    }
    Properties const* settings = m_settings.subProperties(m_mode);
    if (m_mode == "Linear")
    {
        LinearRegistration linear(m_fixed, m_moving);
        linear.configure(settings);
        linear.setProgress(progress());
        linear.compute();
        setStatus(linear.status());
        return;
    }
    if (m_mode == "Demons")
    {
        DemonsRegistration demons(m_fixed, m_moving);
        demons.configure(settings);
        demons.setProgress(progress());
        demons.compute();
        setStatus(demons.status());
        return;
    }
    Log::error("ImageRegistration", "Unknown registration mode \"{}\"", m_mode);
}

}    // namespace Ombrelix
