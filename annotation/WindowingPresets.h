#pragma once

#include "sdk/image/Data.h"

#include <QJsonObject>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ombrelix {

class Properties;

/// One named window/level preset shared by every dataset of an image modality.
struct WindowingPreset
{
    /// Added for the whole modality and not yet written to the server.
    bool isNew = false;
    std::string name;
    double window = 0.0;
    double level = 0.0;
};

/// The screen's presets per image modality, each list in insertion order. Local projects keep them in the screen's
/// configuration; remote projects read them from the project's server metadata when a dataset is loaded and
/// append the new ones to it when the dataset is unloaded. A new preset the server did not store stays pending (new)
/// until a later write stores it.
class WindowingPresetStore
{
public:
    using Presets = std::vector<WindowingPreset>;

    /// The list of a modality, created empty when it has none.
    Presets& presets(Data::Modality modality) { return m_presets[modality]; }
    std::unordered_map<Data::Modality, Presets> const& all() const { return m_presets; }
    void append(Data::Modality modality, WindowingPreset preset) { m_presets[modality].push_back(std::move(preset)); }
    void clear()
    {
        m_presets.clear();
        m_maybeStored = false;
    }

    /// Replaces the store with the group "windowingPresets" of `properties`, when there is one (false otherwise; the
    /// store is cleared either way). Modality groups are named by the modality's decimal value, read as `std::stoi`
    /// does; groups whose name holds no leading integer are skipped. A preset without "window" or "level" reads 0.
    bool configure(Properties const& properties);
    /// Writes the group "windowingPresets", skipping modalities without presets.
    void configuration(Properties& properties) const;

    /// Replaces the presets read before with `ui_settings`.`windowing_presets` of the server metadata, the pending
    /// ones following the server's of their modality. Members of another shape are skipped; a preset's missing name
    /// reads empty, a missing or non-numeric window or level 0.
    void loadFromMetaData(QJsonObject const& metaData);
    /// The metadata with the new presets appended to the server's lists (other members kept), or nothing when no
    /// preset is new.
    std::optional<QJsonObject> mergedMetaData(QJsonObject metaData) const;

    bool hasPending() const;
    /// The pending presets were written: they are the server's now.
    void markStored();
    /// A write of the pending presets may have reached the server although it did not say so: the next read of the
    /// metadata takes those it holds as stored, so that none is appended twice.
    void markMaybeStored() { m_maybeStored = true; }
    /// After a write whose outcome was unknown, takes the pending presets that `metaData` holds as stored.
    void takeHeldAsStored(QJsonObject const& metaData);
    /// Keeps only the pending presets.
    void dropStored();

private:
    std::unordered_map<Data::Modality, Presets> m_presets;
    bool m_maybeStored = false;
};

/// The modality's value as a configuration group name ("3" for modality 3).
std::string modalityGroupName(Data::Modality modality);
/// The modality of a configuration group name, read as `std::stoi` does; nothing when no integer leads the name.
std::optional<Data::Modality> modalityOfGroupName(std::string const& name);

}    // namespace Ombrelix
