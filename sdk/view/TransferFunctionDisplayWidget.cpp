#include "sdk/view/TransferFunctionDisplayWidget.h"

#include "sdk/core/StoppableThread.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ombrelix {

namespace {

constexpr std::size_t binCount = 128;
/// Frames with more elements are sampled with a stride: the histogram only has to look right.
constexpr std::size_t sampledElements = 1 << 20;
/// Samples between two looks at whether the binning is still wanted.
constexpr std::size_t samplesBetweenLooks = 1 << 16;

}    // namespace

template <class T>
std::optional<TransferFunctionDisplayWidget::Histogram> TransferFunctionDisplayWidget::binned(TypedImage<T> const& image)
{
    // Read in the voxels' own type, twice (the range, then the bins): through a virtual read of each voxel into a
    // list of doubles, a CT of 160 x 160 x 40 held the window's thread for 50 ms of the dataset's opening.
    ImageDescriptor const& descriptor = image.descriptor();
    T const* const values = image.pointer();
    std::size_t const count = image.elementCount();
    std::size_t const stride = std::max<std::size_t>(1, count / sampledElements);
    auto const original = [&](std::size_t index) { return descriptor.storageToOriginal(double(values[index])); };
    auto const stopped = [](std::size_t sample) {
        return sample % samplesBetweenLooks == 0 && Threading::StoppableThread::isStopRequested();
    };
    // Values of float images that are not finite numbers fall in no bin.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t i = 0, sample = 0; i < count; i += stride, ++sample)
    {
        if (stopped(sample))
            return std::nullopt;
        double const value = original(i);
        if (!std::isfinite(value))
            continue;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    if (low > high)
        return std::nullopt;
    Histogram histogram;
    histogram.minimum = low;
    histogram.maximum = high > low ? high : low + 1.0;
    histogram.bins.assign(binCount, 0);
    double const width = (histogram.maximum - histogram.minimum) / binCount;
    for (std::size_t i = 0, sample = 0; i < count; i += stride, ++sample)
    {
        if (stopped(sample))
            return std::nullopt;
        double const value = original(i);
        if (std::isfinite(value))
            ++histogram.bins[std::min(binCount - 1, std::size_t((value - histogram.minimum) / width))];
    }
    return histogram;
}

TransferFunctionDisplayWidget::TransferFunctionDisplayWidget(TransferFunction* transferFunction, QWidget* parent) : QWidget(parent)
{
    setObjectName("TransferFunctionDisplayWidget");
    setMinimumHeight(40);
    setTransferFunction(transferFunction);
}

TransferFunctionDisplayWidget::~TransferFunctionDisplayWidget()
{
    // Stopped and joined while the widget can still take the queued result (which then goes with it).
    m_binning.reset();
    if (m_connection)
        m_connection->disconnect();
}

void TransferFunctionDisplayWidget::setTransferFunction(TransferFunction* transferFunction)
{
    if (m_connection)
        m_connection->disconnect();
    m_connection.reset();
    m_transferFunction = transferFunction;
    if (m_transferFunction)
        m_connection = m_transferFunction->changed.connect(this, [this] { update(); });
    update();
}

void TransferFunctionDisplayWidget::setImage(SharedImageSet const* image, int frame)
{
    m_image = image;
    std::uint64_t const generation = ++m_generation;
    // A binning of the image set before stops at its next look and is joined; its result, if posted, is dropped.
    m_binning.reset();
    m_bins.clear();
    m_minimum = 0.0;
    m_maximum = 1.0;
    SharedImage const* const shown = m_image ? m_image->get(frame) : nullptr;
    // The thread keeps the voxels it reads: a switch may free the image set meanwhile.
    std::shared_ptr<MemImage const> const memory = shown ? shown->sharedMem() : nullptr;
    if (memory && memory->elementCount() > 0)
        m_binning = std::make_unique<Threading::StoppableThread>([this, memory, generation] {
            std::optional<Histogram> const histogram = visitTyped(*memory, [](auto const& typed) { return binned(typed); });
            if (Threading::StoppableThread::isStopRequested())
                return;
            QMetaObject::invokeMethod(
                this, [this, generation, histogram] { takeHistogram(generation, histogram); }, Qt::QueuedConnection);
        });
    resetZoom();
}

void TransferFunctionDisplayWidget::takeHistogram(std::uint64_t generation, std::optional<Histogram> const& histogram)
{
    if (generation != m_generation)
        return;
    m_binning.reset();
    if (histogram && m_image)
    {
        m_bins = histogram->bins;
        m_minimum = histogram->minimum;
        m_maximum = histogram->maximum;
    }
    resetZoom();
}

void TransferFunctionDisplayWidget::setCompact(bool compact)
{
    m_compact = compact;
    setMinimumHeight(compact ? 40 : 100);
    update();
}

void TransferFunctionDisplayWidget::resetZoom()
{
    m_shownMinimum = m_minimum;
    m_shownMaximum = m_maximum;
    update();
}

QSize TransferFunctionDisplayWidget::sizeHint() const
{
    return {200, m_compact ? 50 : 120};
}

double TransferFunctionDisplayWidget::valueAt(double x) const
{
    return m_shownMinimum + (m_shownMaximum - m_shownMinimum) * x / std::max(1, width());
}

double TransferFunctionDisplayWidget::xOf(double value) const
{
    return (value - m_shownMinimum) / (m_shownMaximum - m_shownMinimum) * width();
}

void TransferFunctionDisplayWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 30));
    // Nothing yet: the value axis is the histogram's.
    if (binning())
        return;
    int const labelHeight = m_compact ? 0 : painter.fontMetrics().height();
    int const plotHeight = height() - labelHeight;
    if (!m_bins.empty())
    {
        // Logarithmic counts, so that the background peak does not flatten the rest.
        double const top = std::log1p(double(*std::max_element(m_bins.begin(), m_bins.end())));
        double const binWidth = (m_maximum - m_minimum) / m_bins.size();
        for (std::size_t i = 0; i < m_bins.size(); ++i)
        {
            double const left = xOf(m_minimum + i * binWidth);
            double const right = xOf(m_minimum + (i + 1) * binWidth);
            double const h = top > 0.0 ? std::log1p(double(m_bins[i])) / top * plotHeight : 0.0;
            painter.fillRect(QRectF(left, plotHeight - h, std::max(1.0, right - left), h), QColor(110, 110, 110));
        }
    }
    if (m_transferFunction && m_transferFunction->window() > 0.0)
    {
        double const low = xOf(m_transferFunction->level() - m_transferFunction->window() / 2.0);
        double const high = xOf(m_transferFunction->level() + m_transferFunction->window() / 2.0);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(41, 171, 226), 2));
        // The ramp reads as the image does (black at the bottom, white at the top): for an image whose high values are
        // meant dark, values below the window are white and those above black.
        bool const inverted = m_image && showsHighValuesDark(*m_image);
        double const belowWindow = inverted ? 0.0 : plotHeight;
        double const aboveWindow = inverted ? plotHeight : 0.0;
        painter.drawPolyline(
            QPolygonF({QPointF(0, belowWindow), QPointF(low, belowWindow), QPointF(high, aboveWindow), QPointF(width(), aboveWindow)}));
    }
    if (!m_compact)
    {
        painter.setPen(Qt::lightGray);
        painter.drawText(QRect(2, plotHeight, width() - 4, labelHeight), Qt::AlignLeft, QString::number(m_shownMinimum, 'g', 5));
        painter.drawText(QRect(2, plotHeight, width() - 4, labelHeight), Qt::AlignRight, QString::number(m_shownMaximum, 'g', 5));
    }
}

void TransferFunctionDisplayWidget::mousePressEvent(QMouseEvent* event)
{
    m_lastMouse = event->pos();
}

void TransferFunctionDisplayWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_transferFunction || binning())
        return;
    QPoint const delta = event->pos() - m_lastMouse;
    m_lastMouse = event->pos();
    double const perPixel = (m_shownMaximum - m_shownMinimum) / std::max(1, width());
    double const window = std::max(perPixel, m_transferFunction->window() - delta.y() * perPixel);
    m_transferFunction->setWindowLevel(window, m_transferFunction->level() + delta.x() * perPixel);
}

void TransferFunctionDisplayWidget::wheelEvent(QWheelEvent* event)
{
    double const factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
    double const centre = valueAt(event->position().x());
    m_shownMinimum = centre - (centre - m_shownMinimum) * factor;
    m_shownMaximum = centre + (m_shownMaximum - centre) * factor;
    update();
}

}    // namespace Ombrelix
