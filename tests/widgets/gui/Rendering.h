#pragma once

#include "widgets/ElidedLabel.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QSet>
#include <QStyle>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace Ombrelix::TestSupport {

/// What the widget shows; also saved as "<name>.png" in $OMBRELIX_RENDER_DIR, for a person to look at, when the
/// variable is set.
inline QImage rendering(QWidget& widget, QString const& name)
{
    QImage image = widget.grab().toImage();
    char const* folder = std::getenv("OMBRELIX_RENDER_DIR");
    if (folder && *folder)
    {
        QDir().mkpath(folder);
        image.save(QDir(folder).filePath(name + ".png"));
    }
    return image;
}

/// Shows the widget and waits (at most five seconds) until its window is on the screen: on an X display a repaint
/// before that paints nothing.
inline void showAndWaitUntilExposed(QWidget& widget)
{
    widget.show();
    QDeadlineTimer const deadline(5000);
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
}

/// Saves what the widget shows, for a person to look at (see rendering).
inline void saveRendering(QWidget& widget, QString const& name)
{
    (void)rendering(widget, name);
}

/// The pixels of `area` (image coordinates, clipped to the image) whose colour is `colour` (alpha not compared).
inline int pixelsOfColour(QImage const& image, QRect const& area, QColor const& colour)
{
    int count = 0;
    QRect const inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += (image.pixel(x, y) & 0xffffff) == (colour.rgb() & 0xffffff);
    return count;
}

/// Whether `area` of the image holds more than one colour: something (a text, a line, a frame) is drawn on it.
inline bool showsSomething(QImage const& image, QRect const& area)
{
    QSet<QRgb> colours;
    QRect const inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom() && colours.size() < 2; ++y)
        for (int x = inside.left(); x <= inside.right() && colours.size() < 2; ++x)
            colours.insert(image.pixel(x, y));
    return colours.size() > 1;
}

/// Where a child of `root` lies in the rendering of `root`.
inline QRect areaIn(QWidget const& root, QWidget const& child)
{
    return QRect(child.mapTo(&root, QPoint(0, 0)), child.size());
}

/// The texts of the labels and buttons under `root` that should show but whose area in the rendering of `root` is
/// one flat colour (or lies outside it): nothing when every text can be seen.
inline QStringList unshownTexts(QWidget& root, QImage const& image)
{
    QStringList unshown;
    auto check = [&](QWidget const& widget, QString const& text) {
        if (text.trimmed().isEmpty() || !widget.isVisibleTo(&root) || widget.visibleRegion().isEmpty())
            return;
        QRect const area = areaIn(root, widget);
        if (!image.rect().intersects(area) || !showsSomething(image, area))
            unshown << text;
    };
    for (QLabel const* label : root.findChildren<QLabel*>())
        check(*label, label->text());
    for (QAbstractButton const* button : root.findChildren<QAbstractButton*>())
        check(*button, button->text());
    return unshown;
}

/// What under `root` needs more room than it has and is cut: the texts of labels (other than wrapping or eliding
/// ones), buttons and table cells, and the pictures of labels.
inline QStringList clippedTexts(QWidget& root, QString const& where)
{
    QStringList clipped;
    auto check = [&](QWidget const& widget, QString const& text, int needed, int has) {
        if (widget.isVisible() && !text.trimmed().isEmpty() && needed > has)
            clipped << QString("%1: \"%2\" needs %3 pixels, has %4").arg(where, text).arg(needed).arg(has);
    };
    for (QLabel const* label : root.findChildren<QLabel*>())
    {
        if (!label->wordWrap() && !dynamic_cast<ElidedLabel const*>(label))
            check(*label, label->text(), label->minimumSizeHint().width(), label->width());
        if (QPixmap const picture = label->pixmap(Qt::ReturnByValue); !picture.isNull() && !label->hasScaledContents())
            check(*label, "picture of " + label->objectName(), qRound(picture.width() / picture.devicePixelRatio()),
                  label->contentsRect().width());
    }
    for (QAbstractButton const* button : root.findChildren<QAbstractButton*>())
        check(*button, button->text(), button->sizeHint().width(), button->width());
    for (QTableView const* table : root.findChildren<QTableView*>())
    {
        // A cell of a wrapping table is cut when its text, wrapped at the column's width, is taller than the row.
        int const margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        QFontMetrics const metrics(table->font());
        for (int row = 0; table->isVisible() && row < table->model()->rowCount(); ++row)
            for (int column = 0; column < table->model()->columnCount() && !table->isRowHidden(row); ++column)
            {
                if (table->isColumnHidden(column))
                    continue;
                QString const text = table->model()->index(row, column).data().toString();
                int const room = table->columnWidth(column) - margins;
                QRect const wrapped = metrics.boundingRect(QRect(0, 0, std::max(room, 1), 100000), table->wordWrap() ? int(Qt::TextWordWrap) : 0, text);
                if (wrapped.width() > room)
                    check(*table, text, wrapped.width() + margins, table->columnWidth(column));
                else if (wrapped.height() > table->rowHeight(row))
                    check(*table, text + " (lines)", wrapped.height(), table->rowHeight(row));
            }
    }
    return clipped;
}

/// Runs the event loop once round, so that objects deleted later are gone.
inline void settleEvents()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

}    // namespace Ombrelix::TestSupport
