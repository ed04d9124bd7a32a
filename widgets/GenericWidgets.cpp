/*
 * Small general-purpose Qt widgets and a wrapping layout. The floating button moves at its
 * parent's resizes, which it sees through an event filter. Mouse input on the check-box picture is
 * turned into changes of its check box, whose state signal then drives the shading and the
 * widget's own signal. The two stacks differ from Qt's in which page sets their size and in laying
 * out the pages not shown. The flow layout uses one walk over its items both to measure a height
 * for a width and to place them, so the two results agree.
 */
#include "widgets/GenericWidgets.h"

#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix {

// The event filter goes on the parent given here, so the button follows the resizes of that parent
// only if it is built with it.
FloatingActionButton::FloatingActionButton(QIcon const& icon, QWidget* parent) : QPushButton(parent)
{
    setIcon(icon);
    setIconSize(QSize(32, 32));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("FloatingActionButton", true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(5.0);
    shadow->setColor(QColor(32, 32, 32, 255));
    shadow->setOffset(3.0, 3.0);
    setGraphicsEffect(shadow);
    if (parent)
        parent->installEventFilter(this);
}

QSize FloatingActionButton::sizeHint() const
{
    return QSize(60, 60);
}

void FloatingActionButton::setCornerOffset(int x, int y)
{
    m_offsetX = x;
    m_offsetY = y;
}

// Hides QWidget's function of the same name, which is not virtual: a call through a QWidget
// pointer runs Qt's version and does not move the button to its corner.
void FloatingActionButton::adjustSize()
{
    QWidget const* parent = parentWidget();
    if (!parent)
        return;
    // In a parent of 800 x 600 with both offsets 70, the top-left corner lands at (729, 529) and
    // the button reaches to pixel (788, 588).
    setGeometry(QRect(QPoint(parent->width() - 1 - m_offsetX, parent->height() - 1 - m_offsetY), sizeHint()));
}

bool FloatingActionButton::eventFilter(QObject* watched, QEvent* event)
{
    // The parent already has its new size when its resize event arrives, so `adjustSize` can read
    // it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        adjustSize();
    // False lets the parent go on to handle the event itself; true would swallow its resize.
    return false;
}

/// The picture of a `CheckableImage`: dark while unchecked, lighter under the mouse.
class ShadedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    bool hovered = false;
    bool checked = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (checked && !hovered)
            return;
        QColor shade(checked ? "white" : "black");
        // Out of 255: an unchecked picture gets black at 180, or at 130 under the mouse; a checked
        // one gets white at 20, and only under the mouse.
        shade.setAlpha(checked ? 20 : (hovered ? 130 : 180));
        QPainter(this).fillRect(contentsRect(), shade);
    }
};

CheckableImage::CheckableImage(QString const& picturePath, QString const& caption, QWidget* parent) : QWidget(parent)
{
    QPixmap picture(picturePath);
    // The larger ratio makes the whole picture fit 280 x 256 with its proportions kept: 560 x 256
    // pixels give max(2.0, 1.0) = 2.0 and show as 280 x 128, while 140 x 128 give 0.5 and are
    // enlarged. A picture that failed to load would give a ratio of 0.
    if (!picture.isNull())
        picture.setDevicePixelRatio(std::max(picture.width() / 280.0, picture.height() / 256.0));
    m_picture = new ShadedLabel(this);
    m_picture->setMouseTracking(true);
    m_picture->setPixmap(picture);
    m_picture->setContentsMargins(0, 0, 0, 0);
    m_picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_picture->setAlignment(Qt::AlignCenter);
    setMaximumWidth(picture.width());

    m_checkBox = new QCheckBox(caption, this);
    m_checkBox->setStyleSheet("font-weight: bold");
    auto* checkRow = new QHBoxLayout;
    checkRow->setContentsMargins(0, 0, 0, 0);
    checkRow->addWidget(m_checkBox, 0, Qt::AlignHCenter);

    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    layout->addWidget(m_picture);
    layout->addLayout(checkRow);
    layout->addWidget(m_description);
    layout->addStretch();

    new UI::LambdaFilter(m_picture, [this](QObject*, QEvent* event) {
        // Read anew at every event, so `setReadOnly` and `setEnabled` count from the next one on.
        bool const editable = isEnabled() && !m_readOnly;
        switch (event->type())
        {
        case QEvent::Enter:
        case QEvent::Leave:
            if (editable)
            {
                m_picture->hovered = event->type() == QEvent::Enter;
                m_picture->update();
            }
            return false;
        // Qt delivers the second press of a quick pair as a double click instead of a press;
        // without that case every second fast click would be lost.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (editable)
                m_checkBox->setChecked(m_checkBox->checkState() == Qt::Unchecked);
            return true;
        default:
            return false;
        }
    });
    connect(m_checkBox, &QCheckBox::stateChanged, this, &CheckableImage::onStateChanged);
}

// An initial state has to be set before this is switched on, as later changes are reverted in
// `onStateChanged`.
void CheckableImage::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
}

void CheckableImage::setDescription(QString const& description)
{
    m_description->setText(description);
}

void CheckableImage::setChecked(bool checked)
{
    m_checkBox->setChecked(checked);
}

bool CheckableImage::isChecked() const
{
    return m_checkBox->checkState() == Qt::Checked;
}

QLabel* CheckableImage::picture() const
{
    return m_picture;
}

void CheckableImage::onStateChanged(int state)
{
    if (m_readOnly)
    {
        // Without the blocker the revert would emit the signal again, enter this slot again and
        // revert without end.
        QSignalBlocker const blocker(m_checkBox);
        // The box already has its new state here, so the opposite is the old one: a click on a
        // checked box arrives as Unchecked and sets it checked again.
        m_checkBox->setChecked(state == Qt::Unchecked);
        return;
    }
    m_picture->checked = state != Qt::Unchecked;
    m_picture->update();
    emit stateChanged(m_picture->checked);
}

QSize LessSillyStackedWidget::sizeHint() const
{
    QWidget const* page = currentWidget();
    return page ? page->sizeHint() : QSize(-1, -1);
}

// The page's preferred size serves as the minimum too. A page with a hint of 300 x 200 and a set
// minimum of 400 x 100 gives 400 x 200.
QSize LessSillyStackedWidget::minimumSizeHint() const
{
    // A page that must not get narrower than a set minimum keeps the stack that wide.
    QWidget const* page = currentWidget();
    return page ? sizeHint().expandedTo(page->minimumSize()) : sizeHint();
}

namespace {

/// Gives a hidden widget its geometry and lays out what it holds: Qt lays a widget's children out at its resize
/// events, which hidden widgets get only as they show.
void layOutWhileHidden(QWidget& widget, QRect const& geometry)
{
    widget.setGeometry(geometry);
    // Parents come before their children in the list, so that each is laid out inside its parent's new size.
    QList<QWidget*> tree = widget.findChildren<QWidget*>();
    tree.prepend(&widget);
    // A stack hides its other pages explicitly, so the page itself counts as hidden and needs the
    // exception. Below it, widgets hidden on their own account and windows, which have a geometry
    // of their own, are left out.
    for (QWidget* const each : tree)
        if (QLayout* const layout = each->layout(); layout && (each == &widget || !(each->isWindow() || each->isHidden())))
        {
            // `activate` does nothing on a layout that counts as up to date, so it is marked stale
            // first.
            layout->invalidate();
            layout->activate();
        }
}

}    // namespace

void LaidOutStackedWidget::resizeEvent(QResizeEvent* event)
{
    QStackedWidget::resizeEvent(event);
    // The stack's layout has placed the page shown already.
    QWidget const* const shown = currentWidget();
    if (!shown)
        return;
    for (int index = 0; index < count(); ++index)
        if (QWidget* const page = widget(index); page != shown)
            layOutWhileHidden(*page, shown->geometry());
}

// A negative spacing means that none is set: it is then looked up from the parent or the style at
// each layout.
FlowLayout::FlowLayout(QWidget* parent, int margin, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::FlowLayout(int margin, int horizontalSpacing, int verticalSpacing) : FlowLayout(nullptr, margin, horizontalSpacing, verticalSpacing) {}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, but not the widgets in them. `takeAt` returns null once the list
    // is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

QSize FlowLayout::minimumSize() const
{
    // Room for the widest and the tallest item, not for all: minimums of 40 x 20 and 30 x 50 with
    // a margin of 5 give 50 x 60. Doubling one margin counts on equal opposite margins, as the
    // constructors set them.
    QSize size(-1, -1);
    for (QLayoutItem const* item : m_items)
        size = size.expandedTo(item->minimumSize());
    QMargins const margins = contentsMargins();
    return size + QSize(2 * margins.left(), 2 * margins.top());
}

void FlowLayout::setGeometry(QRect const& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Qt walks a layout's items until it gets null, so an index past the end must be answered, not
    // asserted.
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return m_items.size();
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The height of 0 does no harm: `doLayout` reads only the position and the right edge.
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

int FlowLayout::horizontalSpacing() const
{
    return m_horizontalSpacing >= 0 ? m_horizontalSpacing : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return m_verticalSpacing >= 0 ? m_verticalSpacing : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject* parentObject = parent();
    if (!parentObject)
        return -1;
    if (parentObject->isWidgetType())
    {
        auto* widget = static_cast<QWidget*>(parentObject);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    // A layout's parent is a widget or another layout, which makes the cast valid once widgets are
    // ruled out.
    return static_cast<QLayout*>(parentObject)->spacing();
}

// Returns the height used, margins included. Three items of 40 x 20 in a width of 100, with
// spacings of 10 and no margins, start at x = 0, 50 and 100; the third would end at 140, so it
// moves to y = 30 and the result is 50.
int FlowLayout::doLayout(QRect const& rect, bool testOnly) const
{
    QMargins const margins = contentsMargins();
    int const left = rect.x() + margins.left();
    int const right = rect.right() - margins.right();
    int x = left;
    int y = rect.y() + margins.top();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items)
    {
        // Spacings of -1 come from the item's own style; an item without a widget asks the application's.
        QStyle const* style = item->widget() ? item->widget()->style() : QApplication::style();
        int spaceX = horizontalSpacing();
        if (spaceX == -1)
            spaceX = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1)
            spaceY = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
        QSize const size = item->sizeHint();
        int nextX = x + size.width();
        // A line height of 0 means that the line is still empty: an item wider than the whole line
        // stays there instead of leaving a blank line above it.
        if (nextX > right && lineHeight > 0)
        {
            x = left;
            y += lineHeight + spaceY;
            nextX = x + size.width();
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), size));
        lineHeight = std::max(lineHeight, size.height());
        x = nextX + spaceX;
    }
    return y + lineHeight - rect.y() + margins.bottom();
}

}    // namespace Ombrelix
