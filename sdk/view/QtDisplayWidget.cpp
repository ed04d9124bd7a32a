#include "sdk/view/QtDisplayWidget.h"

#include "sdk/gl/GlContextQt.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/view/InteractiveViewOptionsOverlay.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"

#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <utility>

namespace Ombrelix::GUI {

namespace {

/// How often the widget looks whether the warm-up has finished.
constexpr int waitingForWarmUpMs = 50;
/// How often the widget looks whether the views it drew are drawn, while they wait to be read back: a look costs
/// microseconds, a frame of llvmpipe tens to hundreds of milliseconds.
constexpr int readLookMs = 2;

int modifiersOf(Qt::KeyboardModifiers modifiers)
{
    int result = NoModifier;
    if (modifiers & Qt::ShiftModifier)
        result |= ShiftModifier;
    if (modifiers & Qt::ControlModifier)
        result |= ControlModifier;
    if (modifiers & Qt::AltModifier)
        result |= AltModifier;
    if (modifiers & Qt::MetaModifier)
        result |= MetaModifier;
    return result;
}

int buttonOf(Qt::MouseButton button)
{
    switch (button)
    {
    case Qt::LeftButton: return MouseEvent::LeftButton;
    case Qt::RightButton: return MouseEvent::RightButton;
    case Qt::MiddleButton: return MouseEvent::MiddleButton;
    default: return MouseEvent::NoButton;
    }
}

int buttonsOf(Qt::MouseButtons buttons)
{
    int result = MouseEvent::NoButton;
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (buttons & button)
            result |= buttonOf(button);
    return result;
}

}    // namespace

QtDisplayWidget::QtDisplayWidget(RadiologyDisplay& display, QWidget* parent, int renderMode)
    : QWidget(parent), m_display(display), m_renderMode(renderMode), m_target(GlContextQt::coreFormat())
{
    // The picture covers the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A change once a frame drawn a view a turn has begun may be one of a view drawn already: the rest is drawn at
    // once. Before its first view the frame draws every view anyway.
    m_connection = m_display.updateRequested.connect([this] {
        ++m_framesAsked;
        if (m_viewByView && m_viewByView->drawn > 0)
        {
            m_viewByView.reset();
            m_nextViewAfterShowing = false;
        }
        drawAheadSoon();
    });
    setMouseTracking(true);
    connect(&m_warmUpTurns, &QTimer::timeout, this, &QtDisplayWidget::warmUpTurn);
    m_readLooks.setInterval(readLookMs);
    connect(&m_readLooks, &QTimer::timeout, this, &QtDisplayWidget::takeDrawnPicture);
}

QtDisplayWidget::~QtDisplayWidget()
{
    m_connection->disconnect();
    m_warmUp.reset();
}

Eigen::Vector2d QtDisplayWidget::surfacePoint(QPointF const& point) const
{
    return Eigen::Vector2d(point.x(), point.y()) * devicePixelRatioF();
}

QSize QtDisplayWidget::targetSize() const
{
    return QSize(int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF()));
}

void QtDisplayWidget::layOut()
{
    m_display.layout(targetSize());
}

bool QtDisplayWidget::pictureHeld() const
{
    return m_framesDrawn == m_framesAsked && !m_viewByView && !m_warmUp && targetKept();
}

void QtDisplayWidget::warmUpWith(DisplayWarmUp::SetUp setUp)
{
    m_warmUp = std::make_unique<DisplayWarmUpInBackground>(setUp, m_target);
    m_warmUpTurns.start(waitingForWarmUpMs);
}

void QtDisplayWidget::warmUpTurn()
{
    if (m_warmUp && m_warmUp->isRunning())
        return;
    m_warmUpTurns.stop();
    m_warmUp.reset();
    // The target is made at the widget's size in a turn of its own, rather than in the first frame: llvmpipe clears a
    // framebuffer of a screen's size for tens of milliseconds on a loaded machine. A hidden screen is laid out at the
    // size it shows at.
    if (m_target.makeCurrent(targetSize()))
        m_target.doneCurrent();
    if (isVisible() && !pictureHeld())
        update();
}

void QtDisplayWidget::updateViewByView(Waiting waiting)
{
    m_viewByView = ViewByView{waiting, 0, 0, m_drawnTarget};
    ++m_framesAsked;
    drawAheadSoon();
}

void QtDisplayWidget::drawAheadSoon()
{
    if (std::exchange(m_drawAheadPending, true))
        return;
    QMetaObject::invokeMethod(this, &QtDisplayWidget::drawAhead, Qt::QueuedConnection);
}

bool QtDisplayWidget::targetKept() const
{
    return m_target.size() == targetSize() && targetSize() == m_drawnTarget;
}

void QtDisplayWidget::drawAhead()
{
    m_drawAheadPending = false;
    if (pictureHeld())
        return;
    // One frame at a time: the next is drawn once the last is read back.
    if (m_target.readPending() && targetKept())
        return;
    // Only into the target the widget shows now, painted once read back; anything else (a new size, a widget not
    // shown, a warm-up not finished) is drawn as Qt repaints the widget.
    if (m_warmUp || !isVisible() || !targetKept() || !drawNow(true, Reading::WhenDrawn))
        update();
}

void QtDisplayWidget::takeDrawnPicture()
{
    std::optional<QRect> const read = m_target.readIfDrawn();
    if (!m_target.readPending())
        m_readLooks.stop();
    if (!read)
        return;
    showRead(*read);
    // The next view of a frame drawn a view a turn follows once the window has shown this one; a frame asked for
    // while this one was drawn is drawn now.
    if (!m_nextViewAfterShowing)
        drawAhead();
}

void QtDisplayWidget::showRead(QRect const& read)
{
    // Only what was drawn is painted anew.
    qreal const ratio = devicePixelRatioF();
    update(QRectF(read.x() / ratio, read.y() / ratio, read.width() / ratio, read.height() / ratio).toAlignedRect());
}

void QtDisplayWidget::finishPendingRead()
{
    m_readLooks.stop();
    if (std::optional<QRect> const read = m_target.finishPendingRead())
        showRead(*read);
}

void QtDisplayWidget::resizeEvent(QResizeEvent* event)
{
    // A widget that shows again gets the size its layout gave it while hidden: at the size the target has, nothing
    // is drawn again.
    if (!pictureHeld())
        ++m_framesAsked;
    QWidget::resizeEvent(event);
}

QImage QtDisplayWidget::grabFramebuffer()
{
    if (pictureHeld())
        finishPendingRead();
    else if (!drawNow(false, Reading::Now))
        return {};
    return m_target.picture();
}

void QtDisplayWidget::paintEvent(QPaintEvent* event)
{
    // Qt repaints the widget where another window (a dialog, a menu) uncovered it, or as it shows again, and after a
    // frame drawn ahead: the picture is shown as it is. A frame whose views are drawn ahead in later turns shows what
    // the target holds meanwhile, and so does a frame until it is read back. A grab of the widget or its window draws
    // what is left of the frame at once.
    QBackingStore* const store = window()->backingStore();
    bool const intoWindow = store && redirected(nullptr) == store->paintDevice();
    if (!intoWindow)
        (void)grabFramebuffer();
    else if (!pictureHeld() && !((m_drawAheadPending || m_nextViewAfterShowing || m_target.readPending()) && targetKept()))
        drawNow(true, Reading::WhenDrawn);
    QPainter painter(this);
    QImage const& picture = m_target.picture();
    if (picture.size() == targetSize())
    {
        qreal const ratio = devicePixelRatioF();
        QRect const area = event->rect();
        QRectF const source(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio);
        painter.drawImage(QRectF(area), picture, source);
    }
    else
        painter.fillRect(event->rect(), Qt::black);
    // The frame's next view is drawn once the window has shown this one.
    if (intoWindow && !m_target.readPending() && std::exchange(m_nextViewAfterShowing, false))
        drawAheadSoon();
}

bool QtDisplayWidget::drawNow(bool inTurn, Reading reading)
{
    if (m_warmUp)
    {
        // A frame read once drawn does not wait for the warm-up either: the widget shows what it shows until the
        // warm-up has finished (`warmUpTurn`).
        if (reading == Reading::WhenDrawn && m_warmUp->isRunning())
            return true;
        m_warmUp.reset();
    }
    if (!m_target.makeCurrent(targetSize()))
        return false;
    QRect const drawn = drawFrame(inTurn);
    std::optional<QRect> read;
    if (reading == Reading::Now)
        read = m_target.read(drawn);
    else
        m_target.readWhenDrawn(drawn);
    m_target.doneCurrent();
    if (read)
        showRead(*read);
    else if (m_target.readPending() && !m_readLooks.isActive())
        m_readLooks.start();
    return true;
}

QRect QtDisplayWidget::drawFrame(bool inTurn)
{
    layOut();
    std::uint64_t const asked = m_framesAsked;
    std::vector<View*> const views = m_display.laidOutViews();
    QSize const target = targetSize();
    if (m_viewByView && (!inTurn || views.empty()))
        m_viewByView.reset();
    // A new target (the screen laid out anew as the dataset shows) or other views keep no picture of the frame's
    // views: it begins again on their background.
    if (m_viewByView && (m_viewByView->target != target || (m_viewByView->drawn > 0 && m_viewByView->views != views.size())))
        *m_viewByView = ViewByView{Waiting::Background, 0, views.size(), target};
    if (m_viewByView && m_viewByView->drawn == 0)
        m_viewByView->views = views.size();
    m_drawnTarget = target;
    QRect const whole(QPoint(0, 0), target);
    if (!m_viewByView)
    {
        for (View* view : views)
            view->render();
        noteWholeFrame(asked);
        return whole;
    }
    bool const clearsTheRest = m_viewByView->drawn == 0 && m_viewByView->waiting == Waiting::Background;
    if (clearsTheRest)
        for (std::size_t later = 1; later < views.size(); ++later)
            views[later]->glView().clear();
    View* const view = views[m_viewByView->drawn++];
    view->render();
    if (m_viewByView->drawn == views.size())
    {
        m_viewByView.reset();
        noteWholeFrame(asked);
    }
    else
        m_nextViewAfterShowing = true;
    if (clearsTheRest)
        return whole;
    Eigen::Vector4i const& viewport = view->glView().viewport();
    return QRect(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void QtDisplayWidget::noteWholeFrame(std::uint64_t asked)
{
    m_framesDrawn = asked;
}

void QtDisplayWidget::mouse(QMouseEvent* event, int type)
{
    m_lastPosition = event->localPos();
    if (type == MouseEvent::Move && (m_heldButtons & ~event->buttons()))
        releaseButtons(m_heldButtons & ~event->buttons());
    if (type == MouseEvent::Press)
    {
        m_heldButtons |= event->button();
        m_menuPress.reset();
    }
    else if (type == MouseEvent::Release)
        m_heldButtons &= ~event->button();
    // Moves may have gone elsewhere (an event filter takes the Alt drag): the release is measured too.
    if ((type == MouseEvent::Move || type == MouseEvent::Release) && m_menuPress
        && (event->localPos() - *m_menuPress).manhattanLength() >= QApplication::startDragDistance())
        m_menuPress.reset();
    MouseEvent translated;
    translated.type = MouseEvent::Type(type);
    translated.button = MouseEvent::Button(buttonOf(event->button()));
    translated.buttons = buttonsOf(event->buttons());
    translated.modifiers = modifiersOf(event->modifiers());
    translated.position = surfacePoint(event->localPos());
    layOut();
    View* const target = m_grabbed ? m_grabbed : m_display.viewAt(translated.position);
    if (type == MouseEvent::Move)
        mouseMoveHighlight(m_display.viewAt(translated.position));
    if (type == MouseEvent::Press)
        m_grabbed = target;
    else if (type == MouseEvent::Release && translated.buttons == MouseEvent::NoButton)
        m_grabbed = nullptr;
    if (!target)
        return;
    bool takenByObject = false;
    EventResult const result = target->dispatchMouseEvent(translated, &takenByObject);
    if (result.cursor >= 0)
        setCursor(Qt::CursorShape(result.cursor));
    event->setAccepted(result.propagation == EventResult::Consumed);
    if (event->button() != Qt::RightButton)
        return;
    if (type == MouseEvent::Press && !takenByObject)
        m_menuPress = event->localPos();
    else if (type == MouseEvent::Release && m_menuPress)
    {
        QPointF const at = *std::exchange(m_menuPress, std::nullopt);
        openContextMenu(at, mapToGlobal(at.toPoint()), event->modifiers());
    }
}

void QtDisplayWidget::releaseButtons(Qt::MouseButtons buttons)
{
    // A release the user did not make is no click.
    m_menuPress.reset();
    Qt::MouseButtons still = m_heldButtons | QGuiApplication::mouseButtons();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
    {
        if (!(buttons & button))
            continue;
        still &= ~button;
        QMouseEvent release(QEvent::MouseButtonRelease, m_lastPosition, mapToGlobal(m_lastPosition.toPoint()), button, still,
                            QGuiApplication::keyboardModifiers());
        QCoreApplication::sendEvent(this, &release);
        m_heldButtons &= ~button;
    }
    // An event filter may have taken the release; the view that holds the drag still has to end it.
    if (m_grabbed && !m_heldButtons)
    {
        MouseEvent release;
        release.type = MouseEvent::Release;
        release.position = surfacePoint(m_lastPosition);
        View* const view = std::exchange(m_grabbed, nullptr);
        view->dispatchMouseEvent(release);
    }
}

void QtDisplayWidget::mousePressEvent(QMouseEvent* event)
{
    mouse(event, MouseEvent::Press);
}

void QtDisplayWidget::mouseReleaseEvent(QMouseEvent* event)
{
    mouse(event, MouseEvent::Release);
}

void QtDisplayWidget::mouseMoveEvent(QMouseEvent* event)
{
    mouse(event, MouseEvent::Move);
}

void QtDisplayWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    mouse(event, MouseEvent::DoubleClick);
}

void QtDisplayWidget::wheelEvent(QWheelEvent* event)
{
    MouseEvent translated;
    translated.type = MouseEvent::Wheel;
    translated.buttons = buttonsOf(event->buttons());
    translated.modifiers = modifiersOf(event->modifiers());
    translated.position = surfacePoint(event->position());
    translated.wheelSteps = event->angleDelta().y() / 120.0;
    layOut();
    if (View* const target = m_display.viewAt(translated.position))
        event->setAccepted(target->dispatchMouseEvent(translated).propagation == EventResult::Consumed);
}

void QtDisplayWidget::keyPressEvent(QKeyEvent* event)
{
    View* const target = m_display.viewAt(surfacePoint(mapFromGlobal(QCursor::pos())));
    KeyEvent const translated{true, event->key(), modifiersOf(event->modifiers()), event->isAutoRepeat()};
    if (!target || target->dispatchKeyEvent(translated).propagation != EventResult::Consumed)
        QWidget::keyPressEvent(event);
}

void QtDisplayWidget::keyReleaseEvent(QKeyEvent* event)
{
    View* const target = m_display.viewAt(surfacePoint(mapFromGlobal(QCursor::pos())));
    KeyEvent const translated{false, event->key(), modifiersOf(event->modifiers()), event->isAutoRepeat()};
    if (!target || target->dispatchKeyEvent(translated).propagation != EventResult::Consumed)
        QWidget::keyReleaseEvent(event);
}

void QtDisplayWidget::showDisplayOptions(InteractiveViewOptionsOverlay const& overlay, QPoint const& at)
{
    std::unique_ptr<QWidget> widget = overlay.createDisplayOptionsWidget();
    if (!widget)
        return;
    QWidget* const popup = widget.release();
    popup->setParent(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->move(at);
    popup->show();
}

void QtDisplayWidget::mouseMoveHighlight(View* view)
{
    if (m_hovered && m_hovered != view)
    {
        MouseEvent leave;
        leave.type = MouseEvent::Leave;
        m_hovered->dispatchMouseEvent(leave);
    }
    m_hovered = view;
    for (View* each : m_display.views())
        each->setHighlighted(each == view);
}

void QtDisplayWidget::leaveEvent(QEvent* event)
{
    mouseMoveHighlight(nullptr);
    QWidget::leaveEvent(event);
}

void QtDisplayWidget::focusOutEvent(QFocusEvent* event)
{
    releaseButtons(m_heldButtons);
    QWidget::focusOutEvent(event);
}

void QtDisplayWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse's menu opens on the release of a right click (see `mouse`): the press may start a drag.
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse)
        openContextMenu(event->pos(), event->globalPos(), event->modifiers());
}

void QtDisplayWidget::openContextMenu(QPointF const& position, QPoint const& global, Qt::KeyboardModifiers modifiers)
{
    ContextMenuEvent const translated{surfacePoint(position), modifiersOf(modifiers)};
    layOut();
    View* const target = m_display.viewAt(translated.position);
    if (!target)
        return;
    EventResult const result = target->dispatchContextMenuEvent(translated);
    QMenu menu(this);
    if (result.menu)
        for (Menu::Entry const& entry : result.menu->entries)
        {
            if (entry.kind == Menu::Entry::Separator)
                menu.addSeparator();
            else
                menu.addAction(QString::fromStdString(entry.text), entry.action);
        }
    auto* const options = dynamic_cast<InteractiveViewOptionsOverlay*>(target->overlay(RadiologyViewOverlays::ViewOptions));
    if (options && target->glView().firstIntensityImage())
    {
        if (!menu.isEmpty())
            menu.addSeparator();
        menu.addAction("Display Options...", [this, options, global] { showDisplayOptions(*options, global); });
    }
    if (menu.isEmpty())
        return;
    // The menu takes the release of any button still held: whatever that press started ends here.
    releaseButtons(m_heldButtons | QGuiApplication::mouseButtons());
    menu.exec(global);
}

}    // namespace Ombrelix::GUI
