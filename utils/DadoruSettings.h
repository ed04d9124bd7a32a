#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"

#include <Eigen/Core>

#include <string>

namespace Ombrelix {

/// The application's per-user options, kept in the global settings under the group "Ombrelix::DadoruSettings".
///
/// Construct one on the stack where an option is needed and let it go: construction loads the stored values,
/// destruction stores the values that changed in between (and fills in keys the store lacks), so records alive at
/// the same time, on any thread, keep each other's changes. Nothing keeps a record for longer.
class DadoruSettings : public Configurable
{
public:
    DadoruSettings();
    ~DadoruSettings() override;

    Parameter<bool> m_checkForUpdates{"checkForUpdates", true};
    Parameter<bool> m_enableExperiments{"enableExperiments", false};
    Parameter<std::string> m_lastIgnoredUpdate{"lastIgnoredUpdate", ""};
    Parameter<unsigned int> m_thumbnailCacheSize{"thumbnailCacheSize", 100};
    Parameter<unsigned int> m_dicomCacheSize{"dicomCacheSize", 1024};
    Parameter<unsigned int> m_undoCacheSize{"undoCacheSize", 256};
    Parameter<unsigned int> m_pageStep{"pageStep", 20};
    Parameter<bool> m_redoWithCtrlY{"redoWithCtrlY", true};
    Parameter<bool> m_live3DLabelUpdate{"live3DLabelUpdate", false};
    Parameter<int> m_alignViewsToVoxelGrid{"alignViewsToVoxelGrid", 1};
    Parameter<int> m_preloadImages{"preloadImages", 2};
    Parameter<int> m_volumeRendererInteractionLod{"volumeRendererInteractionLod", 2};
    Parameter<int> m_volumeRendererInteractionLodSizeThreshold{"volumeRendererInteractionLodSizeThreshold", 128};
    Parameter<bool> m_recordUndoPaintBrush{"recordUndoPaintBrush", true};
    Parameter<bool> m_showPatientInformation{"showPatientInformation", false};
    /// The external viewer's executable.
    Parameter<std::string> m_dodazezaRedidPath{"dodazezaRedidPath", ""};
    Parameter<int> m_displayWidgetViewBorderSize{"displayWidgetViewBorderSize", 1};
    Parameter<Eigen::Vector4d> m_displayWidgetBackground{"displayWidgetBackground", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0)};
    Parameter<Eigen::Vector4d> m_maskRenderingColor{"maskRenderingColor", Eigen::Vector4d(244.0 / 255.0, 67.0 / 255.0, 54.0 / 255.0, 1.0)};
    Parameter<bool> m_showLabelMapContours{"showLabelMapContours", true};
    /// The global log level (0 trace ... 6 quiet) applied at start-up when the command line gives none.
    Parameter<int> m_logLevel{"logLevel", 3};
    Parameter<int> m_animationsMode{"animationsMode", 4};
    Parameter<bool> m_link2DAnd3DOpacity{"link2DAnd3DOpacity", true};
    /// The ML model server (https; plain http only to a loopback host); empty: no model server.
    Parameter<std::string> m_modelsDownloadUrl{"modelsDownloadUrl", ""};
    /// A file readable by its owner only that holds the 32-byte store key as 64 hexadecimal digits; the environment
    /// variable OMBRELIX_MODELS_KEY takes precedence. Without a key, model files stay as served.
    Parameter<std::string> m_modelsKeyFile{"modelsKeyFile", ""};
    /// The model server's Ed25519 public key (64 hexadecimal digits); when set, the catalogue must carry a valid
    /// signature.
    Parameter<std::string> m_modelsCatalogPublicKey{"modelsCatalogPublicKey", ""};
    /// The local ML model store; its default is computed when the record is made.
    Parameter<std::string> m_modelsLocalDir;
    Parameter<int> m_localCacheMaxSizeMB{"localCacheMaxSizeMB", 500};
    Parameter<bool> m_localCacheEnabled{"localCacheEnabled", false};

    /// Emitted (on the GUI thread) after settings were changed and stored, so that open screens construct a fresh
    /// record and re-apply what they use.
    static SignalImpl<true> settingsChanged;

private:
    /// The values as loaded, to tell on destruction which ones changed.
    Properties m_loaded;
};

}    // namespace Ombrelix
