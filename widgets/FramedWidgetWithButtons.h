#pragma once

#include <QFrame>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

class QAction;
class QToolButton;
class QVBoxLayout;

namespace Ombrelix {

/// The title bar of a `FramedWidgetWithButtons`: the title at the left, small icon buttons at the right end. Looks
/// like a button but never acts as one; only its tool buttons take clicks.
class FramedWidgetButton : public QPushButton
{
public:
    explicit FramedWidgetButton(QWidget* parent = nullptr);

    /// A tool button for the action, right of the buttons added later; it follows the action's visibility.
    QToolButton* addAction(QAction* action);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutButtons();

    std::vector<QToolButton*> m_buttons;
};

/// A frame with a title bar carrying small icon buttons above one content widget: the look of the list editors.
class FramedWidgetWithButtons : public QFrame
{
public:
    explicit FramedWidgetWithButtons(QWidget* parent = nullptr);

    /// Puts the widget at the top of the content area; null is ignored. One set before stays: callers delete it.
    void setWidget(QWidget* widget);
    void setTitle(QString const& title);
    QWidget* addAction(QAction* action);
    /// An action owned by the frame with the icon of `iconName` and the tool tip, calling `callback` when triggered,
    /// and its button.
    std::pair<QAction*, QWidget*> addAction(QString const& toolTip, QString const& iconName, std::function<void()> callback);

    /// The buttons of a list editor, in this order: remove ("IconBin.png"), move down ("IconArrowDown.png"), move
    /// up ("IconArrowUp.png") and add ("IconAdd.png"), with the four tool tips; their actions belong to `owner`.
    /// `add` gets its button, to open a menu below it.
    void addListButtons(QObject* owner, QStringList const& toolTips, std::function<void()> remove, std::function<void()> moveDown,
                        std::function<void()> moveUp, std::function<void(QWidget*)> add);

    QSize sizeHint() const override;

    FramedWidgetButton* header() const { return m_header; }
    QWidget* widget() const { return m_widget; }

private:
    QWidget* m_container = nullptr;
    QWidget* m_widget = nullptr;
    FramedWidgetButton* m_header = nullptr;
    QVBoxLayout* m_containerLayout = nullptr;
};

}    // namespace Ombrelix
