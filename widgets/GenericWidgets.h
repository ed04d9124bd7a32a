#pragma once

#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace Ombrelix {

/// A round button with a drop shadow that floats over its parent at a fixed distance from the parent's
/// bottom-right corner and follows the parent's resizes.
class FloatingActionButton : public QPushButton
{
public:
    FloatingActionButton(QIcon const& icon, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    /// The distance from the parent's last pixel to the button's top-left corner; applied at the parent's next
    /// resize or `adjustSize`.
    void setCornerOffset(int x, int y);
    void adjustSize();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_offsetX = 0;
    int m_offsetY = 0;
};

/// A picture with a bold check-box caption under it and a wrapped description; clicking the picture toggles the
/// check box. The picture is darkened while unchecked and lightened on hover.
class CheckableImage : public QWidget
{
    Q_OBJECT

public:
    CheckableImage(QString const& picturePath, QString const& caption, QWidget* parent = nullptr);

    /// A read-only widget keeps its state: clicks and `setChecked` are undone at once, without `stateChanged`.
    void setReadOnly(bool readOnly);
    void setDescription(QString const& description);
    void setChecked(bool checked);
    bool isChecked() const;

    QLabel* picture() const;
    QCheckBox* checkBox() const { return m_checkBox; }

signals:
    void stateChanged(bool checked);

private:
    void onStateChanged(int state);

    bool m_readOnly = false;
    class ShadedLabel* m_picture = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QLabel* m_description = nullptr;
};

/// A stack that takes the size of the page it shows instead of the largest page.
class LessSillyStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

/// A stack whose hidden pages are laid out at the size it shows its page at, as they will be when they show: a widget
/// of a hidden page that draws ahead (an OpenGL widget making its target and warming up) draws at the size it will
/// show with. Qt lays out only the page shown.
class LaidOutStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

/// Places its items from left to right and starts a new line when the next item would cross the right edge.
class FlowLayout : public QLayout
{
public:
    FlowLayout(QWidget* parent, int margin, int horizontalSpacing, int verticalSpacing);
    FlowLayout(int margin, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(QRect const& rect) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    int doLayout(QRect const& rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};

}    // namespace Ombrelix
