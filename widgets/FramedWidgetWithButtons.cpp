/*
 * Builds a frame with a title bar of small icon buttons above a content widget. Actions added to
 * the frame pass to the header, which makes a tool button for each and places the buttons by hand
 * from the right end. The header repeats that placement whenever it is resized or one of the
 * actions changes. The frame's vertical policy is fixed, so its height comes from `sizeHint`,
 * which folds to the header alone while the content is hidden.
 */
#include "widgets/FramedWidgetWithButtons.h"

#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Ombrelix {

namespace {

constexpr int rightMargin = 10;

// Rounds to the nearest whole pixel: at a scaling of 1.5, 16 becomes 24.
int scaled(int pixels)
{
    return int(std::lround(pixels * QtHelpers::customUiScaling()));
}

}    // namespace

FramedWidgetButton::FramedWidgetButton(QWidget* parent) : QPushButton(parent)
{
    setStyleSheet(QString("QPushButton { text-align: left; } QPushButton:hover { background-color: %1; }")
                      .arg(UI::resolveStyleSheetVariable("darkGrey")));
    // Returning true swallows the mouse buttons before the push button sees them, so the title bar
    // neither sinks nor clicks. The tool buttons are child widgets and receive their own events.
    new UI::LambdaFilter(this, [](QObject*, QEvent* event) {
        QEvent::Type const type = event->type();
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick;
    });
}

QToolButton* FramedWidgetButton::addAction(QAction* action)
{
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    int const iconSide = scaled(16);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setStyleSheet(QString("QToolButton { border: %1px hidden %2; background: transparent; padding: 0px; } "
                                  "QToolButton:hover { border-style: solid; }")
                              .arg(QString::number(QtHelpers::customUiScaling(), 'g', 6), UI::resolveStyleSheetVariable("blue")));
    m_buttons.push_back(button);
    // Showing or hiding an action emits `changed`, and the new layout then closes or opens the
    // gap.
    if (action)
        connect(action, &QAction::changed, this, [this] { layoutButtons(); });
    layoutButtons();
    button->show();
    update();
    return button;
}

void FramedWidgetButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    layoutButtons();
}

// Places buttons from right to left in the order they were added. At a width of 200, a scaling of
// 1 and a frame width of 1, the edge starts at 189: the first button begins at 165, the second at
// 140.
void FramedWidgetButton::layoutButtons()
{
    int const side = scaled(24);
    int edge = width() - rightMargin - 1;
    for (QToolButton* button : m_buttons)
    {
        QAction const* action = button->defaultAction();
        if (action && !action->isVisible())
        {
            // An empty rectangle makes the button vanish, and since the edge stays put the next
            // button takes its place.
            button->setGeometry(QRect());
            continue;
        }
        button->setGeometry(edge - side, (height() - 1) / 2 - side / 2, side, side);
        edge -= side + style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    }
}

FramedWidgetWithButtons::FramedWidgetWithButtons(QWidget* parent) : QFrame(parent)
{
    m_header = new FramedWidgetButton(this);
    m_container = new QWidget(this);
    m_containerLayout = new QVBoxLayout(m_container);
    m_containerLayout->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_container);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FramedWidgetWithButtons::setWidget(QWidget* widget)
{
    if (!widget)
        return;
    m_widget = widget;
    m_containerLayout->insertWidget(0, widget);
}

void FramedWidgetWithButtons::setTitle(QString const& title)
{
    // Titles carry layer names: an ampersand in them is no shortcut marker.
    m_header->setText(" " + QString(title).replace('&', "&&"));
}

QWidget* FramedWidgetWithButtons::addAction(QAction* action)
{
    return m_header->addAction(action);
}

std::pair<QAction*, QWidget*> FramedWidgetWithButtons::addAction(QString const& toolTip, QString const& iconName, std::function<void()> callback)
{
    auto* action = new QAction(QtHelpers::generateMultiSizeIcon(iconName.toUtf8().constData()), QString(), this);
    action->setToolTip(toolTip);
    // Connected only for a real callback, since calling an empty `std::function` throws.
    if (callback)
        connect(action, &QAction::triggered, this, [callback = std::move(callback)] { callback(); });
    return {action, addAction(action)};
}

// The header fills from the right, so the bin ends up rightmost and the add button leftmost of the
// four. The functions are called without a test for empty ones, so each must be set.
void FramedWidgetWithButtons::addListButtons(QObject* owner, QStringList const& toolTips, std::function<void()> remove,
                                             std::function<void()> moveDown, std::function<void()> moveUp, std::function<void(QWidget*)> add)
{
    char const* const iconNames[] = {"IconBin.png", "IconArrowDown.png", "IconArrowUp.png", "IconAdd.png"};
    std::function<void()> const operations[] = {std::move(remove), std::move(moveDown), std::move(moveUp)};
    for (int i = 0; i < 4; ++i)
    {
        auto* action = new QAction(QtHelpers::generateMultiSizeIcon(iconNames[i]), QString(), owner);
        // `value` gives an empty tool tip when the list is shorter than four.
        action->setToolTip(toolTips.value(i));
        QWidget* button = addAction(action);
        if (i < 3)
            connect(action, &QAction::triggered, owner, operations[i]);
        else
            connect(action, &QAction::triggered, owner, [add, button] { add(button); });
    }
}

QSize FramedWidgetWithButtons::sizeHint() const
{
    if (!m_widget)
        return QSize(120, 80);
    // `isHidden` tells the widget's own state, not that of its parents, so the hint includes the
    // content even while the frame itself is not on screen.
    if (m_widget->isHidden())
        return m_header->sizeHint();
    QSize const content = m_widget->sizeHint();
    return QSize(content.width(), content.height() + m_header->sizeHint().height());
}

}    // namespace Ombrelix
