#pragma once

#include "sdk/core/Parameter.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ombrelix {

/// A grey-value window: what the transfer-function widgets edit.
class TransferFunction
{
public:
    virtual ~TransferFunction() = default;
    virtual double window() const = 0;
    virtual double level() const = 0;
    virtual void setWindowLevel(double window, double level) = 0;

    /// Emitted after any of the values changed.
    SignalImpl<true> changed;
};

/// Window, level and opacity with which a data item is shown; common part of the 2D and the 3D display options.
///
/// Window and level are in the original units of the image (stored values with shift and scale undone); a window of
/// 0 means "not set yet". Persistent keys: "window", "level", "alpha".
template <class T>
class DisplayOptions : public DataComponent<T>, public DataComponentWithParentInterface, public TransferFunction
{
public:
    explicit DisplayOptions(Data const* parent)
        : m_parent(parent)
    {
        for (Parameter<double>* parameter : {&m_window, &m_level, &m_alpha})
        {
            this->registerParameter(parameter);
            parameter->valueChanged.connect([this](double) { changed.emitSignal(); });
        }
    }

    void setParent(Data const* parent) override { m_parent = parent; }
    Data const* parent() const { return m_parent; }

    double window() const override { return m_window; }
    double level() const override { return m_level; }
    double alpha() const { return m_alpha; }
    void setWindow(double window) { m_window = window; }
    void setLevel(double level) { m_level = level; }
    void setWindowLevel(double window, double level) override
    {
        setWindow(window);
        setLevel(level);
    }
    /// Opacity from 0 to 1; values outside are clamped.
    void setAlpha(double alpha) { m_alpha = alpha < 0.0 ? 0.0 : (alpha > 1.0 ? 1.0 : alpha); }

    /// How the views show intensities outside the cropping mask of the shown frame: 1 (the default) like the others;
    /// 2 and above (the region-of-interest tool asks for 3 in the slice views and 2 in the volume view) tinted half
    /// way towards the masking colour. Not persisted.
    int maskingMode() const { return m_maskingMode; }
    void setMaskingMode(int mode)
    {
        if (mode == m_maskingMode)
            return;
        m_maskingMode = mode;
        changed.emitSignal();
    }
    /// RGBA, 0 to 1.
    Eigen::Vector4d const& maskingColor() const { return m_maskingColor; }
    void setMaskingColor(Eigen::Vector4d const& colour)
    {
        if (colour == m_maskingColor)
            return;
        m_maskingColor = colour;
        changed.emitSignal();
    }

private:
    Data const* m_parent;
    int m_maskingMode = 1;
    Eigen::Vector4d m_maskingColor{244.0 / 255.0, 67.0 / 255.0, 54.0 / 255.0, 1.0};
    Parameter<double> m_window{"window", 0.0};
    Parameter<double> m_level{"level", 0.0};
    Parameter<double> m_alpha{"alpha", 1.0};
};

/// Display options of the 2D views, with named window/level presets (persisted in the sub-group
/// "windowLevelPresets", one numbered group per preset with "name", "window" and "level").
class DisplayOptions2d : public DisplayOptions<DisplayOptions2d>
{
public:
    struct WindowLevelPreset
    {
        std::string name;
        double window = 0.0;
        double level = 0.0;

        bool operator==(WindowLevelPreset const& other) const
        {
            return name == other.name && window == other.window && level == other.level;
        }
        bool operator!=(WindowLevelPreset const& other) const { return !(*this == other); }
    };

    explicit DisplayOptions2d(Data const* parent = nullptr) : DisplayOptions(parent) {}

    std::string id() const override { return "DisplayOptions2d"; }

    std::vector<WindowLevelPreset> const& windowLevelPresets() const { return m_presets; }
    void addWindowLevelPreset(WindowLevelPreset preset);
    void removeAllWindowLevelPresets();
    /// Sets window and level from the preset at `index`; false (and no change) when there is none.
    bool applyWindowLevelPreset(int index);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<WindowLevelPreset> m_presets;
};

/// Display options of the 3D (volume) views.
class DisplayOptions3d : public DisplayOptions<DisplayOptions3d>
{
public:
    explicit DisplayOptions3d(Data const* parent = nullptr) : DisplayOptions(parent) {}

    std::string id() const override { return "DisplayOptions3d"; }
};

}    // namespace Ombrelix
