#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix {

class SharedImageSet;
template <class T>
class TypedImage;
class TransferFunction;

namespace Threading {
class StoppableThread;
}

/// The histogram of one frame of an image with the window of a transfer function drawn over it as a ramp. Dragging
/// with the left button moves the level (horizontally) and widens or narrows the window (vertically); the wheel
/// zooms the value axis, `resetZoom` shows the frame's whole value range again. The compact mode drops the axis
/// labels, for side panels. The transfer function belongs to the caller and must outlive its use here; the image is
/// watched, and a histogram of an image that has gone is never shown.
///
/// The histogram is binned on a thread of its own (a CT of 512 x 512 x 200 held the window for tens of milliseconds
/// at every dataset's opening): until it arrives the widget shows nothing but its background, and a histogram of an
/// image or frame that was replaced meanwhile is dropped.
class TransferFunctionDisplayWidget : public QWidget, public SignalReceiver
{
public:
    explicit TransferFunctionDisplayWidget(TransferFunction* transferFunction, QWidget* parent = nullptr);
    ~TransferFunctionDisplayWidget() override;

    TransferFunction* transferFunction() const { return m_transferFunction; }
    void setTransferFunction(TransferFunction* transferFunction);
    /// Null shows no histogram. The histogram follows once it is binned.
    void setImage(SharedImageSet const* image, int frame);
    SharedImageSet const* image() const { return m_image; }
    void setCompact(bool compact);
    bool compact() const { return m_compact; }
    void resetZoom();

    /// The value range shown along the horizontal axis (original units).
    double shownMinimum() const { return m_shownMinimum; }
    double shownMaximum() const { return m_shownMaximum; }
    /// Bin counts of the frame over its value range (empty without image, and while it is being binned).
    std::vector<std::size_t> const& histogram() const { return m_bins; }
    /// Whether the histogram of the image set last is still being binned.
    bool binning() const { return m_binning != nullptr; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Histogram
    {
        std::vector<std::size_t> bins;
        double minimum = 0.0;
        double maximum = 1.0;
    };
    /// Bins the values of `image` (sampled with a stride when large) between their lowest and highest; none when none
    /// is a finite number, or when the thread binning them is asked to stop.
    template <class T>
    static std::optional<Histogram> binned(TypedImage<T> const& image);
    /// Shows the histogram binned for the image set by the `generation`th `setImage`, unless another was set since or
    /// the image has gone (none: no value was a finite number).
    void takeHistogram(std::uint64_t generation, std::optional<Histogram> const& histogram);
    double valueAt(double x) const;
    double xOf(double value) const;

    TransferFunction* m_transferFunction = nullptr;
    std::shared_ptr<SignalConnection> m_connection;
    DataPointer<SharedImageSet const> m_image;
    /// Counts the images set, so that a histogram binned for an earlier one is known as such.
    std::uint64_t m_generation = 0;
    /// The thread binning the histogram of the image set last; null once it has arrived.
    std::unique_ptr<Threading::StoppableThread> m_binning;
    bool m_compact = false;
    std::vector<std::size_t> m_bins;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_shownMinimum = 0.0;
    double m_shownMaximum = 1.0;
    QPoint m_lastMouse;
};

}    // namespace Ombrelix
