#include "sdk/view/QtDisplayWidget.h"

#include "sdk/gl/GlContextQt.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/view/InteractiveViewOptionsOverlay.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <utility>

namespace Ombrelix::GUI {

namespace {

/// How often the warm-up looks whether it can go on while it waits for the window and the warm-up in the background.
constexpr int waitingForWarmUpMs = 100;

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
    : QOpenGLWidget(parent), m_display(display), m_renderMode(renderMode)
{
    setFormat(GlContextQt::coreFormat());
    // The views not drawn in a turn keep their picture in the target.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    // A change once a frame drawn a view a turn has begun may be one of a view drawn already: the rest is drawn at
    // once. Before its first view the frame draws every view anyway.
    m_connection = m_display.updateRequested.connect([this] {
        ++m_framesAsked;
        if (m_viewByView && m_viewByView->drawn > 0)
            m_viewByView.reset();
        drawAheadSoon();
    });
    setMouseTracking(true);
    connect(&m_warmUpTurns, &QTimer::timeout, this, &QtDisplayWidget::warmUpTurn);
}

QtDisplayWidget::~QtDisplayWidget()
{
    m_connection->disconnect();
    // What the warm-up made goes with its context current.
    if (m_warmUp && context())
    {
        makeCurrent();
        m_warmUp.reset();
        doneCurrent();
    }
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
    m_warmUpInBackground = std::make_unique<DisplayWarmUpInBackground>(setUp, format());
    m_warmUp = std::make_unique<DisplayWarmUpInSlices>(setUp);
    m_warmUpTurns.start(waitingForWarmUpMs);
}

void QtDisplayWidget::warmUpTurn()
{
    if (!m_warmUp)
    {
        m_warmUpTurns.stop();
        return;
    }
    if (!window()->isVisible())
        return;
    if (!context())
    {
        // Made with the window's opening, which makes contexts of its own: a context of llvmpipe takes tens of
        // milliseconds to make. A hidden widget makes its context when grabbed, and keeps it when it shows.
        m_makingContext = true;
        (void)grabFramebuffer();
        m_makingContext = false;
        if (!context())
            m_warmUpTurns.stop();
        return;
    }
    if (m_warmUpInBackground && m_warmUpInBackground->isRunning())
        return;
    m_warmUpTurns.setInterval(0);
    makeCurrent();
    // Into the widget's own target, whose formats the rasteriser's code depends on.
    bool const finished = !m_warmUp->drawNext();
    if (finished)
        finishWarmUp();
    doneCurrent();
    if (finished)
    {
        m_warmUpTurns.stop();
        m_warmUpInBackground.reset();
    }
}

void QtDisplayWidget::finishWarmUp()
{
    while (m_warmUp->drawNext())
        ;
    m_warmUp.reset();
    // The first frame starts from a cleared target, as the first frame of a new target does.
    if (QOpenGLFunctions_4_1_Core* const gl = GL::functions())
    {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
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
    return context() == m_drawnContext && defaultFramebufferObject() == m_drawnFramebuffer && targetSize() == m_drawnTarget;
}

void QtDisplayWidget::drawAhead()
{
    m_drawAheadPending = false;
    if (pictureHeld())
        return;
    // Only into the target the window composes now; anything else (a new size, a widget not shown, the warm-up's
    // rest) is drawn as Qt repaints the widget.
    if (m_warmUp || !isVisible() || !targetKept())
    {
        update();
        return;
    }
    makeCurrent();
    drawFrame(true);
    // The window composes the target in a context of its own.
    if (QOpenGLFunctions_4_1_Core* const gl = GL::functions())
        gl->glFlush();
    doneCurrent();
    update();
}

void QtDisplayWidget::resizeEvent(QResizeEvent* event)
{
    // A widget that shows again gets the size its layout gave it while hidden, and Qt's widget would make its target
    // anew and draw every view at once, even at the size the target has.
    if (pictureHeld())
        return;
    ++m_framesAsked;
    QOpenGLWidget::resizeEvent(event);
}

void QtDisplayWidget::paintEvent(QPaintEvent* event)
{
    // Qt repaints the widget where another window (a dialog, a menu) uncovered it, or as it shows again, and composes
    // the window after a frame drawn ahead: the target holds the picture, which the composition takes as it is. A
    // frame whose views are drawn ahead in later turns shows what the target holds meanwhile.
    if (!pictureHeld() && !((m_drawAheadPending || m_nextViewAfterComposition) && targetKept()))
    {
        m_inPaintEvent = true;
        QOpenGLWidget::paintEvent(event);
        m_inPaintEvent = false;
    }
    // The frame's next view is drawn once the window has been composed with this one.
    if (std::exchange(m_nextViewAfterComposition, false))
        drawAheadSoon();
}

void QtDisplayWidget::paintGL()
{
    if (m_makingContext)
        return;
    if (m_warmUp)
        finishWarmUp();
    if (m_warmUpInBackground && !m_warmUpInBackground->isRunning())
        m_warmUpInBackground.reset();
    drawFrame(m_inPaintEvent);
}

void QtDisplayWidget::drawFrame(bool inTurn)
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
    if (!m_viewByView)
    {
        for (View* view : views)
            view->render();
        noteWholeFrame(asked);
        return;
    }
    if (m_viewByView->drawn == 0 && m_viewByView->waiting == Waiting::Background)
        for (std::size_t later = 1; later < views.size(); ++later)
            views[later]->glView().clear();
    views[m_viewByView->drawn++]->render();
    if (m_viewByView->drawn == views.size())
    {
        m_viewByView.reset();
        noteWholeFrame(asked);
    }
    else
        m_nextViewAfterComposition = true;
}

void QtDisplayWidget::noteWholeFrame(std::uint64_t asked)
{
    m_framesDrawn = asked;
    m_drawnContext = context();
    m_drawnFramebuffer = defaultFramebufferObject();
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
        QOpenGLWidget::keyPressEvent(event);
}

void QtDisplayWidget::keyReleaseEvent(QKeyEvent* event)
{
    View* const target = m_display.viewAt(surfacePoint(mapFromGlobal(QCursor::pos())));
    KeyEvent const translated{false, event->key(), modifiersOf(event->modifiers()), event->isAutoRepeat()};
    if (!target || target->dispatchKeyEvent(translated).propagation != EventResult::Consumed)
        QOpenGLWidget::keyReleaseEvent(event);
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
    QOpenGLWidget::leaveEvent(event);
}

void QtDisplayWidget::focusOutEvent(QFocusEvent* event)
{
    releaseButtons(m_heldButtons);
    QOpenGLWidget::focusOutEvent(event);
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
