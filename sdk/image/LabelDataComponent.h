#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Names, colours and visibility of the labels of a label map, by label value.
///
/// Persistent form: one sub-group per label, named by its value, with "name", "color" (four doubles RGBA),
/// "visible2d" and "visible3d".
class LabelDataComponent : public DataComponent<LabelDataComponent>
{
public:
    struct LabelConfig
    {
        std::string name;
        /// RGBA, each from 0 to 1; the fourth component is the label's opacity.
        Eigen::Vector4d color{1.0, 1.0, 1.0, 1.0};
        bool visible2d = true;
        bool visible3d = true;

        bool operator==(LabelConfig const& other) const;
        bool operator!=(LabelConfig const& other) const { return !(*this == other); }
    };

    LabelDataComponent() = default;

    std::string id() const override { return "LabelDataComponent"; }

    /// All configurations in ascending order of value.
    std::map<int, LabelConfig> const& labelConfigs() const { return m_labels; }
    /// Replaces all configurations.
    void setLabelConfigs(std::map<int, LabelConfig> labels);

    bool hasLabel(int value) const { return m_labels.count(value) != 0; }
    std::optional<LabelConfig> labelConfig(int value) const;
    void setLabelConfig(int value, LabelConfig config);
    /// False when there was no configuration for the value.
    bool removeLabel(int value);
    /// Gives the value the default configuration: "Background" for 0, else "Label <value>", with a colour that
    /// tells neighbouring values apart.
    void setDefaultLabelConfig(int value);
    /// Shows or hides a label in slice views (2D) or volume views (3D); a value without configuration gets the
    /// default one first.
    void setVisibility2d(int value, bool visible);
    void setVisibility3d(int value, bool visible);
    /// Drops the configurations of the values that no voxel of the label map holds.
    void removeUnusedLabels(SharedImageSet const& labelMap);

    /// Gives every value that occurs in a frame of `labels` and has no configuration the default one; values that
    /// are configured keep theirs. Fractional and negative voxels are ignored.
    void detectLabels(SharedImageSet const& labels);
    /// The integer values from 0 to 65535 that occur in any frame, ascending.
    static std::vector<int> valuesPresent(SharedImageSet const& labels);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// Emitted after any configuration changed.
    SignalImpl<true> changed;

private:
    std::map<int, LabelConfig> m_labels;
};

}    // namespace Ombrelix
