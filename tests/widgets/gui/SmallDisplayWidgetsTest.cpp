/*
 * Pins down, pixel by pixel and size by size, how a few small display widgets paint and lay
 * themselves out. Most checks set a fixed widget size, then compare a grabbed image, a geometry or
 * an elided string with values worked out from that size. The layout cases put widgets side by
 * side in a parent, show it and run pending events, because a layout only settles its children
 * once those events are handled. Expected text widths come from size hints rather than constants,
 * so they hold for whatever font is in use.
 */
#include "tests/widgets/gui/Rendering.h"
#include "widgets/ElidedLabel.h"
#include "widgets/SmallDisplayWidgets.h"

#include <QApplication>
#include <QPixmap>

#include <QImage>
#include <QHBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Grabs the widget without saving a picture, unlike the two-argument function in TestSupport. A
// grab paints into an image, so it also works for the labels here that are never shown.
QImage rendering(QWidget& widget)
{
    return widget.grab().toImage();
}

/// Whether any pixel of the column range at row y has the colour.
bool hasColourBetween(QImage const& image, int fromX, int toX, int y, QColor const& colour)
{
    // Both ends are included, and a range with fromX beyond toX has no colour. The match is exact,
    // so a blended pixel does not count.
    for (int x = fromX; x <= toX; ++x)
        if (image.pixelColor(x, y) == colour)
            return true;
    return false;
}

}    // namespace

using Ombrelix::AutoStretchImage;
using Ombrelix::BarLogo;
using Ombrelix::LabelOverlay;
using Ombrelix::NotchedScrollBar;

TEST(NotchedScrollBar, NeighboursOfOneColourMakeOneNotch)
{
    // Ten values share the 300 pixel track, 30 pixels each. Values 2 and 3 are both red and cover
    // offsets 60 to 119; value 4 is blue and covers 120 to 149.
    NotchedScrollBar bar;
    bar.setOrientation(Qt::Horizontal);
    bar.setRange(0, 9);
    bar.resize(356, 20);
    ASSERT_EQ(bar.track(), QRect(28, 4, 300, 12));
    // The first part of the pair says whether the value gets a notch at all; the colour counts
    // only when it is true. Values other than 2, 3 and 4 therefore return blue without showing it.
    bar.notchColor = [](int value) -> std::pair<bool, QColor> {
        if (value == 2 || value == 3)
            return {true, Qt::red};
        return {value == 4, Qt::blue};
    };
    QImage const image = bar.grab().toImage();
    Ombrelix::TestSupport::saveRendering(bar, "notched-scroll-bar");
    // Row 10 lies inside the track, which spans rows 4 to 15. The probes sit one or two pixels to
    // either side of each expected edge, so a small rounding difference at an edge does not fail
    // the test.
    int const y = 10;
    EXPECT_NE(image.pixelColor(28 + 58, y), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(28 + 61, y), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(28 + 118, y), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(28 + 121, y), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(28 + 148, y), QColor(Qt::blue));
    EXPECT_NE(image.pixelColor(28 + 152, y), QColor(Qt::blue));
}

TEST(NotchedScrollBar, ManyValuesStillGetAPixelAndNoFunctionPaintsAPlainBar)
{
    NotchedScrollBar bar;
    bar.setOrientation(Qt::Horizontal);
    bar.resize(356, 20);
    bar.setRange(0, 9999);
    // With no notchColor set, the bar must look the same as a QScrollBar of equal range, size and
    // orientation.
    QScrollBar plain(Qt::Horizontal);
    plain.setRange(0, 9999);
    plain.resize(bar.size());
    EXPECT_EQ(bar.grab().toImage(), plain.grab().toImage());

    // 10000 values on 300 pixels leave 0.03 pixel for each, so a notch needs a minimum width to be
    // seen. Value 5000 falls at 5000 * 0.03 = 150, and one pixel of rounding is allowed on each
    // side.
    bar.notchColor = [](int value) { return std::pair<bool, QColor>(value == 5000, Qt::red); };
    EXPECT_TRUE(hasColourBetween(bar.grab().toImage(), 28 + 149, 28 + 151, 10, Qt::red));
}

TEST(AutoStretchImage, ShowsTheImageScaledAndKeepsItAcrossNullImages)
{
    AutoStretchImage label;
    // Qt holds back the resize events of a hidden widget, so the label is shown before the resizes
    // below are expected to rescale the picture.
    label.show();
    EXPECT_EQ(label.alignment(), Qt::AlignCenter);
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    label.resize(100, 50);
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::green);
    label.setImage(image);
    // The square picture keeps its proportions, so the smaller side decides: 50 of 100 x 50 here,
    // and 100 of 300 x 100 further down.
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
    label.setImage(QImage());
    EXPECT_EQ(label.image(), image);
    label.resize(300, 100);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(100, 100));

    // After an explicit clear a resize must not bring the old picture back, whereas a null image
    // above left it in place.
    label.clearImage();
    label.resize(200, 200);
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
}

TEST(LabelOverlay, FloatsOverTheCentreOfItsParent)
{
    QWidget parent;
    parent.resize(200, 100);
    // The parent owns the overlay and deletes it at the end of the test.
    auto* overlay = new LabelOverlay("", &parent);
    QPixmap picture(40, 20);
    picture.fill(Qt::white);
    overlay->setPixmap(picture);
    ASSERT_EQ(overlay->sizeHint(), QSize(40, 20));

    overlay->setAlignment(Qt::AlignCenter);
    // The overlay becomes 60 x 30, one and a half times its 40 x 20 hint, and is centred with that
    // size: (200 - 60) / 2 = 70 and (100 - 30) / 2 = 35.
    overlay->adjustSize();
    EXPECT_EQ(overlay->geometry(), QRect(QPoint(70, 35), QPoint(129, 64)));

    // With this alignment the corner follows from the plain hint instead: (400 - 40) / 2 = 180 and
    // (300 - 20) / 2 = 140. The size stays 60 x 30.
    overlay->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    parent.show();
    parent.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), QRect(QPoint(180, 140), QPoint(239, 169))) << "placed again on the parent's resize";

    // Without a parent there is nothing to centre on, so the geometry stays as it was.
    LabelOverlay orphan("alone", nullptr);
    QRect const before = orphan.geometry();
    orphan.adjustSize();
    EXPECT_EQ(orphan.geometry(), before);
}

TEST(ElidedLabel, NarrowLabelCutsTheTextAtTheRightAndWideningShowsMore)
{
    QString const text = "CT thorax with contrast, portal venous phase";
    ElidedLabel label;
    label.setText(text);
    label.resize(80, label.sizeHint().height());
    QString const narrow = label.elidedText();
    // The last character is the ellipsis; chopping it off must leave an unchanged beginning of the
    // full text. The label still reports the full text, as only the painted string is cut.
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(narrow.chopped(1)));
    EXPECT_EQ(label.text(), text);

    // Painted exactly as a plain label showing the cut text.
    QLabel reference;
    reference.setText(narrow);
    reference.resize(label.size());
    EXPECT_EQ(rendering(label), rendering(reference));

    label.resize(160, label.height());
    EXPECT_GT(label.elidedText().size(), narrow.size());
    label.resize(label.sizeHint().width() + 10, label.height());
    EXPECT_EQ(label.elidedText(), text);
}

// A label that must stay legible is squeezed by a layout no further than its first characters and the ellipsis, or
// its whole text when that is shorter.
TEST(ElidedLabel, ALegibleLabelKeepsItsFirstCharactersInASqueezedLayout)
{
    struct Case
    {
        QString text;
        QString shown;
    };
    // The first twelve characters of the long text are "annabelle.au", followed by the ellipsis.
    // "ana" is shorter than twelve, so it is shown whole and without one.
    for (Case const& c : {Case{"annabelle.aubert-lindqvist@radiology.example", QString("annabelle.au") + QChar(0x2026)}, Case{"ana", "ana"}})
    {
        SCOPED_TRACE(c.text.toStdString());
        QWidget bar;
        auto* layout = new QHBoxLayout(&bar);
        auto* label = new ElidedLabel(&bar);
        label->setText(c.text);
        label->setLegibleCharacters(12);
        auto* other = new ElidedLabel(&bar);
        other->setText(QString(200, 'x'));
        layout->addWidget(other, 1);
        layout->addWidget(label);
        // At the layout's minimum width neither label has room to spare, so each gets its own
        // minimum: one pixel for the other label, the legible part for this one.
        bar.resize(bar.minimumSizeHint().width(), 40);
        bar.show();
        QApplication::processEvents();
        EXPECT_EQ(label->elidedText(), c.shown);
        EXPECT_EQ(other->width(), 1) << "the other label gave way first";
    }
}

// The logo of a bar is whole while the names beside it have the room they ask for; once they would be cut it shows
// only its mark (its first square) and the room goes to them. Widening the bar brings the whole logo back.
TEST(BarLogo, GivesWayToItsMarkBeforeTheNamesBesideItAreCut)
{
    QPixmap logo(300, 100);
    logo.fill(Qt::white);
    QWidget bar;
    auto* layout = new QHBoxLayout(&bar);
    auto* shown = new BarLogo(logo, 10, &bar);
    auto* name = new ElidedLabel(&bar);
    name->setText("Liver study of the second cohort");
    layout->addWidget(shown);
    layout->addWidget(name, 1);
    // The width at which the whole logo and the uncut name just fit; the cases below step around
    // this limit.
    int const whole = layout->sizeHint().width();
    struct Case
    {
        int barWidth;
        bool wholeLogo;
        int logoWidth;
    };
    // The whole logo is 300 wide plus 10 on each side, 320; the mark is a 100 pixel square plus
    // the same margins, 120. The cases run in order on one bar: one pixel too few drops to the
    // mark, and exactly enough brings the logo back.
    for (Case const& c : {Case{whole + 50, true, 320}, Case{whole - 1, false, 120}, Case{whole, true, 320}})
    {
        SCOPED_TRACE(c.barWidth);
        bar.resize(c.barWidth, 140);
        bar.show();
        QApplication::processEvents();
        EXPECT_EQ(shown->showsWholeLogo(), c.wholeLogo);
        EXPECT_EQ(shown->width(), c.logoWidth);
        EXPECT_EQ(name->elidedText(), name->text()) << "the name is not cut while the logo can give way";
    }
}

TEST(ElidedLabel, LayoutsMayShrinkItToOnePixel)
{
    ElidedLabel label;
    label.setText("Liver");
    // Only the width may collapse; the minimum height remains that of the size hint, so a squeezed
    // row keeps its height.
    EXPECT_EQ(label.minimumSizeHint(), QSize(1, label.sizeHint().height()));
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}
