#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace Ombrelix {

class SharedImageSet;
template <class T>
class TypedImage;
class TransferFunction;

/// The histogram of one frame of an image with the window of a transfer function drawn over it as a ramp. Dragging
/// with the left button moves the level (horizontally) and widens or narrows the window (vertically); the wheel
/// zooms the value axis, `resetZoom` shows the frame's whole value range again. The compact mode drops the axis
/// labels, for side panels. The transfer function and the image belong to the caller and must outlive their use
/// here.
class TransferFunctionDisplayWidget : public QWidget, public SignalReceiver
{
public:
    explicit TransferFunctionDisplayWidget(TransferFunction* transferFunction, QWidget* parent = nullptr);
    ~TransferFunctionDisplayWidget() override;

    TransferFunction* transferFunction() const { return m_transferFunction; }
    void setTransferFunction(TransferFunction* transferFunction);
    /// Null shows no histogram.
    void setImage(SharedImageSet const* image, int frame);
    SharedImageSet const* image() const { return m_image; }
    void setCompact(bool compact);
    bool compact() const { return m_compact; }
    void resetZoom();

    /// The value range shown along the horizontal axis (original units).
    double shownMinimum() const { return m_shownMinimum; }
    double shownMaximum() const { return m_shownMaximum; }
    /// Bin counts of the frame over its value range (empty without image).
    std::vector<std::size_t> const& histogram() const { return m_bins; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void computeHistogram(int frame);
    /// Bins the values of `image` (sampled with a stride when large) between their lowest and highest; false when
    /// none is a finite number.
    template <class T>
    bool bin(TypedImage<T> const& image);
    double valueAt(double x) const;
    double xOf(double value) const;

    TransferFunction* m_transferFunction = nullptr;
    std::shared_ptr<SignalConnection> m_connection;
    DataPointer<SharedImageSet const> m_image;
    bool m_compact = false;
    std::vector<std::size_t> m_bins;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_shownMinimum = 0.0;
    double m_shownMaximum = 1.0;
    QPoint m_lastMouse;
};

}    // namespace Ombrelix
