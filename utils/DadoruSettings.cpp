/*
 * Binds the option parameters to the persistent global settings for the lifetime of one record.
 * Construction registers and labels the parameters, loads the stored values over the defaults and
 * then takes a snapshot of the result in `m_loaded`. Destruction hands the current values and that
 * snapshot to the settings store. Neither step emits `settingsChanged`, so code that edits a
 * record announces the change itself.
 */
#include "utils/DadoruSettings.h"

#include "sdk/core/GlobalSettings.h"
#include "utils/Utils.h"

namespace Ombrelix {

SignalImpl<true> DadoruSettings::settingsChanged;

// The models folder gets its default here because it is computed from the application name, which
// therefore has to be set before the first record is made.
DadoruSettings::DadoruSettings() : m_modelsLocalDir("modelsLocalDir", Utils::modelsLocalDirDefault())
{
    // A new option needs an entry here besides its member declaration, which alone does not
    // register it.
    ParameterBase* const parameters[] = {
        &m_checkForUpdates,
        &m_enableExperiments,
        &m_lastIgnoredUpdate,
        &m_thumbnailCacheSize,
        &m_dicomCacheSize,
        &m_undoCacheSize,
        &m_pageStep,
        &m_redoWithCtrlY,
        &m_live3DLabelUpdate,
        &m_alignViewsToVoxelGrid,
        &m_preloadImages,
        &m_volumeRendererInteractionLod,
        &m_volumeRendererInteractionLodSizeThreshold,
        &m_recordUndoPaintBrush,
        &m_showPatientInformation,
        &m_dodazezaRedidPath,
        &m_displayWidgetViewBorderSize,
        &m_displayWidgetBackground,
        &m_maskRenderingColor,
        &m_showLabelMapContours,
        &m_logLevel,
        &m_animationsMode,
        &m_link2DAnd3DOpacity,
        &m_modelsDownloadUrl,
        &m_modelsKeyFile,
        &m_modelsCatalogPublicKey,
        &m_modelsLocalDir,
        &m_localCacheMaxSizeMB,
        &m_localCacheEnabled,
    };
    for (ParameterBase* parameter : parameters)
        registerParameter(parameter);

    m_checkForUpdates.setLabel("Check for updates");
    m_enableExperiments.setLabel("Enable experiments");
    m_lastIgnoredUpdate.setLabel("Last ignored update");
    m_thumbnailCacheSize.setLabel("Thumbnail cache size");
    m_dicomCacheSize.setLabel("DICOM cache size");
    m_undoCacheSize.setLabel("Undo cache size");
    m_pageStep.setLabel("Page step");
    m_redoWithCtrlY.setLabel("Redo with Ctrl+Y");
    m_live3DLabelUpdate.setLabel("Live 3D label update");
    m_alignViewsToVoxelGrid.setLabel("Align views to voxel grid");
    m_preloadImages.setLabel("Preload images");
    m_volumeRendererInteractionLod.setLabel("Volume renderer interaction LOD");
    m_volumeRendererInteractionLodSizeThreshold.setLabel("Volume renderer interaction LOD size threshold");
    m_recordUndoPaintBrush.setLabel("Record undo paint brush");
    m_showPatientInformation.setLabel("Show patient information");
    m_dodazezaRedidPath.setLabel("Dodazeza Redid path");
    m_displayWidgetViewBorderSize.setLabel("Display widget view border size");
    m_displayWidgetBackground.setLabel("Display widget background");
    m_maskRenderingColor.setLabel("Mask rendering color");
    m_showLabelMapContours.setLabel("Show label map contours");
    m_logLevel.setLabel("Log level");
    m_animationsMode.setLabel("Animations mode");
    m_link2DAnd3DOpacity.setLabel("Link 2D and 3D opacity");
    m_localCacheMaxSizeMB.setLabel("Maximum size of local data set cache in MB");
    m_localCacheEnabled.setLabel("Enable caching of data on the local filesystem in remote projects");

    // Loading needs the registrations above, and the snapshot has to follow it: taken earlier, it
    // would make a loaded value look like an edit. With a stored page step of 30, `m_loaded` holds
    // 30, and 30 at destruction is no change.
    GlobalSettings::load(GlobalSettings::settingsName<DadoruSettings>(), *this);
    configuration(&m_loaded);
}

DadoruSettings::~DadoruSettings()
{
    // Members outlive the destructor body, so the parameters and the snapshot are still intact
    // here.
    GlobalSettings::storeChanges(GlobalSettings::settingsName<DadoruSettings>(), *this, m_loaded);
}

}    // namespace Ombrelix
