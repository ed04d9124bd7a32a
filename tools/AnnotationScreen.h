#pragma once

namespace Ombrelix {

/// What tools may ask of the screen that hosts their panel. The annotation screen implements it; a panel without
/// such a parent (the host plug-in's) gives its tools none.
class AnnotationScreen
{
public:
    virtual ~AnnotationScreen() = default;
    /// Shows or hides the screen's overlays of the dataset's geometric annotations.
    virtual void setGeometricAnnotationsVisible(bool visible) = 0;
};

}    // namespace Ombrelix
