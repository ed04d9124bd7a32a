#include "tests/widgets/gui/Rendering.h"
#include "widgets/GenericWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(FloatingActionButton, FloatsAtItsOffsetFromTheParentsLastPixel)
{
    QWidget parent;
    auto* button = new FloatingActionButton(QIcon(), &parent);
    EXPECT_EQ(button->sizeHint(), QSize(60, 60));
    EXPECT_TRUE(button->property("FloatingActionButton").toBool());
    auto* shadow = dynamic_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(3.0, 3.0));

    parent.resize(400, 300);
    button->adjustSize();
    EXPECT_EQ(button->geometry(), QRect(399, 299, 60, 60)) << "offset (0, 0): only the top-left pixel overlaps";

    button->setCornerOffset(100, 90);
    EXPECT_EQ(button->pos(), QPoint(399, 299)) << "the offset waits for the next placement";
    parent.show();
    parent.resize(401, 300);
    parent.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(button->geometry(), QRect(299, 209, 60, 60));
}

namespace {

QString writePicture(QTemporaryDir const& folder, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QString const path = folder.filePath(QString("picture-%1x%2.png").arg(size.width()).arg(size.height()));
    picture.save(path);
    return path;
}

void press(QWidget* widget)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}    // namespace

TEST(CheckableImage, PictureFitsIntoTheBoxKeepingItsProportions)
{
    QTemporaryDir folder;
    struct Case
    {
        QSize picture;
        QSize shown;
    };
    for (Case const& c : {Case{{560, 256}, {280, 128}}, Case{{140, 512}, {70, 256}}})
    {
        CheckableImage image(writePicture(folder, c.picture), "Segmentation");
        QPixmap const shown = image.picture()->pixmap(Qt::ReturnByValue);
        EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), 2.0);
        EXPECT_EQ(shown.size() / shown.devicePixelRatio(), c.shown);
        EXPECT_EQ(image.maximumWidth(), c.picture.width());
    }
}

TEST(CheckableImage, PictureTogglesUnlessReadOnlyOrDisabled)
{
    QTemporaryDir folder;
    CheckableImage image(writePicture(folder, {280, 256}), "Segmentation");
    image.setDescription("Label maps painted pixel by pixel.");
    std::vector<bool> emitted;
    QObject::connect(&image, &CheckableImage::stateChanged, [&](bool checked) { emitted.push_back(checked); });

    press(image.picture());
    EXPECT_TRUE(image.isChecked());
    press(image.picture());
    EXPECT_FALSE(image.isChecked());
    EXPECT_EQ(emitted, (std::vector<bool>{true, false}));
    image.resize(image.sizeHint());
    TestSupport::saveRendering(image, "checkable-image-unchecked");

    image.setEnabled(false);
    press(image.picture());
    EXPECT_FALSE(image.isChecked());
    image.setEnabled(true);

    image.setChecked(true);
    image.setReadOnly(true);
    emitted.clear();
    press(image.picture());
    image.checkBox()->click();
    image.setChecked(false);
    EXPECT_TRUE(image.isChecked()) << "a read-only picture keeps its state";
    EXPECT_TRUE(emitted.empty());
}

TEST(FlowLayout, WrapsWhenAnItemWouldReachTheLastColumn)
{
    QWidget window;
    auto* layout = new FlowLayout(&window, 0, 10, 10);
    for (int i = 0; i < 3; ++i)
    {
        auto* item = new QWidget;
        item->setFixedSize(50, 20);
        layout->addWidget(item);
    }
    EXPECT_EQ(layout->heightForWidth(171), 20) << "three in a line";
    EXPECT_EQ(layout->heightForWidth(170), 50) << "the third ends on the last column and moves on";
    layout->setGeometry(QRect(0, 0, 170, 100));
    EXPECT_EQ(layout->itemAt(2)->geometry(), QRect(0, 30, 50, 20));
    EXPECT_TRUE(layout->hasHeightForWidth());

    EXPECT_EQ(layout->takeAt(-1), nullptr);
    EXPECT_EQ(layout->itemAt(layout->count()), nullptr);
    EXPECT_EQ(layout->minimumSize(), QSize(50, 20));

    FlowLayout empty(3, -1, -1);
    EXPECT_EQ(empty.minimumSize(), QSize(5, 5));
    EXPECT_EQ(empty.horizontalSpacing(), -1) << "no parent to ask";
    EXPECT_EQ(empty.heightForWidth(100), 6);
}
