#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/DisplayTarget.h"
#include "sdk/view/DisplayWarmUp.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Ombrelix {
class InteractiveViewOptionsOverlay;
}

namespace Ombrelix::GUI {

class RadiologyDisplay;
class View;

/// The Qt widget that shows a display: it lays out and draws its views and hands mouse, wheel, key and
/// context-menu input to the view under the mouse (the view a drag started in keeps it until the release).
///
/// The views draw into a target of the widget's own (`DisplayTarget`), read back into the picture the widget paints:
/// its window stays a raster window, which Qt does not compose with OpenGL at each repaint of any of its widgets.
/// The window's thread does not wait for the drawing: a frame is read back once llvmpipe's threads have drawn it,
/// as the event loop finds, and the widget shows its last picture meanwhile. One frame is drawn at a time: one asked
/// for meanwhile is drawn when the last is read, so that a drag shows its frames as fast as they are drawn.
///
/// A drag never outlives its buttons: when a context menu opens, when the widget loses the focus during a drag, or
/// when a move comes without a button the widget saw pressed (its release went elsewhere), the held buttons are
/// released through the widget's own event path, so that its event filters and the views end what they started.
///
/// The right button drags as the views bind it; only a right click (released before the pointer left the drag
/// distance) opens the view's context menu, and only when no interactive object of the view (a tool) took the press
/// and the press reached the widget at all. The menu key opens it at once.
class QtDisplayWidget : public QWidget
{
    Q_OBJECT

public:
    /// `renderMode` is kept for the views that offer several; the display stays owned by the caller and must
    /// outlive the widget.
    QtDisplayWidget(RadiologyDisplay& display, QWidget* parent = nullptr, int renderMode = 0);
    ~QtDisplayWidget() override;

    RadiologyDisplay& display() const { return m_display; }
    int renderMode() const { return m_renderMode; }

    /// Has the views draw every kind of picture once in the widget's context before its first frame
    /// (`DisplayWarmUp`), set up by `setUp` as the display's are. Asked before the widget first draws: the context is
    /// made and the warm-up drawn in it at once on a thread of their own (`DisplayWarmUpInBackground`). Until they
    /// have finished, the widget shows its background and a frame is drawn once they have; a grab waits for them.
    void warmUpWith(DisplayWarmUp::SetUp setUp);
    /// Whether the warm-up still runs, or is finished and what it made not let go of yet.
    bool warmUpPending() const { return m_warmUp != nullptr; }

    /// What the views not drawn yet show in a frame drawn a view a turn.
    enum class Waiting
    {
        /// Their last picture (a change most of every view keeps, such as the labels a save leaves).
        LastPicture,
        /// Their background (another dataset: no view shows the last one beside it).
        Background,
    };
    /// Draws the next frame a view a turn of the event loop, for a change that every view shows: llvmpipe takes longer
    /// to draw all the views at once than a turn of the window may last. An update asked for once the frame has begun,
    /// or a grab, draws what is left at once; a new size of the widget's target begins the frame again on the views'
    /// background. Asked while the widget is hidden, the frame it shows with is drawn so.
    void updateViewByView(Waiting waiting);
    /// Whether views of a frame drawn a view a turn are still to be drawn.
    bool viewsLeftToDraw() const { return m_viewByView.has_value(); }

    /// Draws what is left of the frame at once and gives the picture the widget shows then (of the widget's size in
    /// the target's pixels), waiting for its drawing; a null picture where no context can be made.
    QImage grabFramebuffer();
    /// Whether views drawn wait to be read back into the picture the widget shows.
    bool readPending() const { return m_target.readPending(); }
    /// Waits for the views drawn last and shows them, where they wait to be read back.
    void finishPendingRead();
    /// The picture the widget shows now, as last read from its target, without drawing.
    QImage const& shownPicture() const { return m_target.picture(); }
    /// The context the views draw in; null until made, and where none can be made.
    QOpenGLContext* context() const { return m_target.context(); }
    /// Whether the views have a context to draw in.
    bool isValid() const { return context() != nullptr; }
    /// Makes the views' context current with their target bound; false before the context is made.
    bool makeCurrent() { return m_target.makeCurrent(); }
    void doneCurrent() { m_target.doneCurrent(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void mouse(QMouseEvent* event, int type);
    /// Sends a release of each of `buttons` at the last mouse position, as if the user had let go of them.
    void releaseButtons(Qt::MouseButtons buttons);
    void showDisplayOptions(InteractiveViewOptionsOverlay const& overlay, QPoint const& at);
    /// The context menu of the view at `position` (widget coordinates), shown at `global`.
    void openContextMenu(QPointF const& position, QPoint const& global, Qt::KeyboardModifiers modifiers);
    /// The view under the mouse draws its border highlighted; the view it left is told so.
    void mouseMoveHighlight(View* view);
    /// Widget coordinates in the surface's pixels.
    Eigen::Vector2d surfacePoint(QPointF const& point) const;
    void layOut();
    /// The widget's size in the target's pixels.
    QSize targetSize() const;
    /// Whether the target holds the whole frame last drawn, at the widget's size, and nothing asked for another since.
    bool pictureHeld() const;
    /// The frame that began when `asked` frames had been asked for is drawn whole into the current target.
    void noteWholeFrame(std::uint64_t asked);
    /// Draws the views of the next frame into the target in a turn of the event loop of their own, before the window
    /// repaints the widget with them.
    void drawAheadSoon();
    void drawAhead();
    /// Whether the target is the one the last frame was drawn into, at the widget's size.
    bool targetKept() const;
    /// How a frame drawn is read back into the picture.
    enum class Reading
    {
        /// At once, waiting for the drawing, as a grab needs it.
        Now,
        /// Once it is drawn, as the event loop finds (`takeDrawnPicture`); the window's thread goes on meanwhile.
        WhenDrawn,
    };
    /// Draws the frame asked for into the target and reads it into the picture as `reading` says: a view of a frame
    /// drawn a view a turn when `inTurn`, else all that is left of it. False where no context can be made.
    bool drawNow(bool inTurn, Reading reading);
    /// Shows what the target read since into `read` (the target's pixels).
    void showRead(QRect const& read);
    /// Reads the views drawn last into the picture and shows them if llvmpipe has drawn them; the frame asked for
    /// meanwhile is drawn then.
    void takeDrawnPicture();
    /// Draws the frame asked for into the bound target (as `drawNow`); gives the part of the target it drew.
    QRect drawFrame(bool inTurn);
    /// Once the warm-up has finished, lets go of what it made, makes the target at the widget's size and draws the
    /// frame asked for meanwhile.
    void warmUpTurn();

    RadiologyDisplay& m_display;
    int m_renderMode;
    View* m_grabbed = nullptr;
    View* m_hovered = nullptr;
    /// Buttons pressed on the widget whose release it has not seen.
    Qt::MouseButtons m_heldButtons;
    QPointF m_lastPosition;
    /// Where the right button went down, while its release is still to open the view's menu.
    std::optional<QPointF> m_menuPress;
    std::shared_ptr<SignalConnection> m_connection;
    /// Let go of before the target it draws in (declared after it), in the destructor.
    std::unique_ptr<DisplayWarmUpInBackground> m_warmUp;
    QTimer m_warmUpTurns;
    /// Looks whether the views drawn last are drawn, while they wait to be read back.
    QTimer m_readLooks;
    DisplayTarget m_target;
    /// A frame drawn a view a turn: how many of the laid-out views are drawn, on a target of the size they were drawn
    /// on.
    struct ViewByView
    {
        Waiting waiting = Waiting::LastPicture;
        std::size_t drawn = 0;
        std::size_t views = 0;
        QSize target;
    };
    std::optional<ViewByView> m_viewByView;
    /// The size of the target the last frame was drawn on.
    QSize m_drawnTarget;
    bool m_drawAheadPending = false;
    /// A frame drawn a view a turn has views left, to be drawn after the window has shown the last one.
    bool m_nextViewAfterShowing = false;
    /// Frames asked for (the display's updates, a frame drawn a view a turn, a new target), and how many of them the
    /// last whole frame drawn had seen when it began.
    std::uint64_t m_framesAsked = 1;
    std::uint64_t m_framesDrawn = 0;
};

}    // namespace Ombrelix::GUI
