/*
 * Checks how gallery tiles are painted, from single pixels up to a whole gallery. The first tests
 * call the generic paint function on an image and search the result for exact colours, or use the
 * rectangles it returns. The next ones run a project's painter against a thumbnail loader:
 * painting asks for a missing thumbnail, the event loop delivers it, and painting again shows it.
 * The tooltip test hosts a tile in a real window, since the result depends on the cursor and on
 * parent widgets. The last test puts a demo project on disk and renders it in a grouping gallery.
 */
#include "app/DemoProject.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ThumbnailLoader.h"
#include "sdk/qt/QtHelpers.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/widgets/gui/Rendering.h"
#include "utils/Utils.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/GalleryPainter.h"
#include "widgets/GroupingGalleryWidget.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

QImage solid(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

/// The colour a chip of `colour` shows over `background` (chips are drawn at alpha 220).
QColor chipOver(QColor colour, QColor background)
{
    // Painting a single pixel blends as the tile does, rounding included: red over black gives
    // (220, 0, 0). The painter is a temporary, so it has finished before the pixel is read.
    QImage pixel = solid({1, 1}, background);
    colour.setAlpha(220);
    QPainter(&pixel).fillRect(0, 0, 1, 1, colour);
    return pixel.pixelColor(0, 0);
}

/// The bounding box of the pixels of exactly this colour inside `area`; empty when there is none.
QRect boxOf(QImage const& image, QColor const& colour, QRect area)
{
    QRect box;
    // Clipping keeps pixelColor inside the image. The box starts out null, and uniting a null
    // rectangle with the first hit gives just that hit.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Enum tags get two values so that an index of 0 or 1 is valid; the chip test expects index 0 to
// count as not set.
TagType tagType(TagType::Kind kind, QColor colour, QString name = "Tag")
{
    TagType type;
    type.kind = kind;
    type.color = colour;
    type.name = name;
    if (kind == TagType::Enum)
        type.enumValues = {{"None", "n"}, {"Some", "s"}};
    return type;
}

struct Tile
{
    QImage image;
    TilePaintResult result;
};

// Paints a tile without a title. The black thumbnail gives the chips a known background to blend
// with, and the dark grey around it sets the frame apart. The subtitle ends up as the licence
// chip, and -1 for maxTagRows sets no row limit.
Tile paintTile(int width, std::vector<TagValue> const& values, std::vector<TagType> const& types, std::vector<IconInfo> const& icons,
               bool showTagText = true, int maxTagRows = -1, bool highlighted = false, QString subtitle = {})
{
    Tile tile{solid({width, width}, Qt::darkGray), {}};
    QPainter painter(&tile.image);
    tile.result = genericPaintFunction(painter, tile.image.rect(), std::nullopt, QString(), subtitle, {solid({64, 64}, Qt::black)}, values, types, icons,
                                       showTagText, maxTagRows, highlighted);
    return tile;
}

}    // namespace

TEST(GalleryPainter, SizesFollowTheTileWidth)
{
    QIcon const icon = QtHelpers::generateMultiSizeIcon("DatasetLocked.png");
    struct Case
    {
        int width;
        int frame;
        int iconSize;
        int inset;
        int margin;
    };
    // Icons are a sixth of the tile's width. The inset is written as its two parts, a ninetieth of
    // the width plus half the margin, both rounded down: at 300 that is 3 + 5 / 2 = 5.
    for (Case const& c : {Case{90, 0, 15, 1 + 1, 2}, Case{120, 1, 20, 1 + 1, 2}, Case{300, 2, 50, 3 + 2, 5}})
    {
        // The number beside an icon picks its side: 1 is right, 0 is left. Icons on the right are
        // placed from the edge inwards in list order.
        Tile const tile = paintTile(c.width, {}, {}, {{&icon, 1}, {&icon, 1}, {&icon, 0}});
        QRect const image = tile.result.imageArea;
        EXPECT_EQ(image, QRect(8, 8, c.width - 16, c.width - 16)) << c.width;
        ASSERT_EQ(tile.result.iconRects.size(), 3u);
        QRect const& right = tile.result.iconRects[0];
        EXPECT_EQ(right.size(), QSize(c.iconSize, c.iconSize)) << c.width;
        EXPECT_EQ(right.top(), image.top() + c.inset) << c.width;
        EXPECT_EQ(right.right(), image.right() - c.inset) << c.width;
        EXPECT_EQ(tile.result.iconRects[1].right(), right.left() - 1 - c.margin) << "the second one goes further in";
        EXPECT_EQ(tile.result.iconRects[2].left(), image.left() + c.inset) << "left-aligned";

        int const middle = image.center().y();
        // The frame lies just outside the image area. One column is painted even at 90, where the
        // table has a width of 0; a second one appears only at 300.
        EXPECT_EQ(tile.image.pixelColor(image.left() - 1, middle), QColor("#BBBBBB")) << c.width;
        EXPECT_EQ(tile.image.pixelColor(image.left() - 2, middle) == QColor("#BBBBBB"), c.frame == 2) << "frame width at " << c.width;
    }
    Tile const highlighted = paintTile(120, {}, {}, {}, true, -1, true);
    // The image area starts at x = 8, so x = 7 is the frame, which changes colour for a
    // highlighted tile.
    EXPECT_EQ(highlighted.image.pixelColor(7, 60), QColor("#00add7"));
}

TEST(GalleryPainter, ChipsForSetTagValuesOnly)
{
    // Two tags of each kind, the first or second of them set. Six different colours let each chip
    // be found, or missed, by its blended colour alone.
    std::vector<TagType> const types{tagType(TagType::Bool, Qt::red), tagType(TagType::Bool, Qt::cyan), tagType(TagType::Enum, Qt::green),
                                     tagType(TagType::Enum, Qt::magenta), tagType(TagType::Float, Qt::blue), tagType(TagType::Float, Qt::yellow)};
    // False, enum index 0 and a number of 0 count as not set; true, index 1 and 2.5 each get a
    // chip.
    std::vector<TagValue> const values{TagValue::fromBool(true), TagValue::fromBool(false), TagValue::fromEnum(0),
                                       TagValue::fromEnum(1), TagValue::fromFloat(0), TagValue::fromFloat(2.5f)};
    Tile const tile = paintTile(300, values, types, {});
    QRect const image = tile.result.imageArea;
    struct Case
    {
        QColor colour;
        bool chip;
    };
    for (Case const& c : {Case{Qt::red, true}, Case{Qt::cyan, false}, Case{Qt::green, false}, Case{Qt::magenta, true}, Case{Qt::blue, false},
                          Case{Qt::yellow, true}})
        EXPECT_EQ(boxOf(tile.image, chipOver(c.colour, Qt::black), image).isEmpty(), !c.chip) << c.colour.name().toStdString();
    // Text on the chip has other colours, but the bounding box spans it, so the box still measures
    // the whole chip. The chip sits half a margin above the image's lower edge: 5 / 2 = 2 pixels
    // at this width.
    QRect const chip = boxOf(tile.image, chipOver(Qt::red, Qt::black), image);
    EXPECT_EQ(chip.height(), 27);
    EXPECT_EQ(chip.bottom(), image.bottom() - 5 / 2);

    // Without texts every tag chip is a square; the licence chip keeps its text.
    Tile const plain = paintTile(120, values, types, {}, false, -1, false, "CC BY 4.0");
    EXPECT_EQ(boxOf(plain.image, chipOver(Qt::red, Qt::black), plain.result.imageArea).size(), QSize(13, 13));
    // The licence chip comes first in its row, half a margin of 2 from the left edge. Being wider
    // than 13 shows that it is not reduced to a square.
    QRect const licence = boxOf(plain.image, chipOver(QColor::fromRgbF(0.9, 0.9, 0.9, 1), Qt::black), plain.result.imageArea);
    EXPECT_GT(licence.width(), 13);
    EXPECT_EQ(licence.left(), plain.result.imageArea.left() + 1);
}

TEST(GalleryPainter, ChipsWrapUpwardsToTheMiddleOrStopAtTheRowLimit)
{
    // 120-pixel tiles: image 104 wide, chips 13 square with a margin of 2: seven to a row, four rows above the middle.
    std::vector<TagType> types;
    std::vector<TagValue> values;
    for (std::size_t i = 0; i < 30; ++i)
    {
        // A chip is recognised by its colour alone, so the tags need colours that differ; steps of
        // 8 through the palette provide them.
        auto const& colour = Utils::paletteColor(i * 8);
        types.push_back(tagType(TagType::Bool, QColor::fromRgbF(colour[0], colour[1], colour[2])));
        values.push_back(TagValue::fromBool(true));
    }
    auto const drawn = [&](Tile const& tile, std::size_t i) { return !boxOf(tile.image, chipOver(types[i].color, Qt::black), tile.result.imageArea).isEmpty(); };
    Tile const unlimited = paintTile(120, values, types, {}, false, -1);
    // Seven chips of 13 with six gaps of 2 take 103 of the 104 pixels. Four rows hold 28 chips,
    // indices 0 to 27. With a row every 15 pixels, starting 1 above the lower edge, the fourth row
    // starts at 46, below the middle at 52, while a fifth would start at 61.
    EXPECT_TRUE(drawn(unlimited, 0));
    EXPECT_TRUE(drawn(unlimited, 27));
    EXPECT_FALSE(drawn(unlimited, 28)) << "the fifth row would end above the image's middle";
    Tile const oneRow = paintTile(120, values, types, {}, false, 1);
    // One row holds indices 0 to 6, so 7 is the first chip to be left out.
    EXPECT_TRUE(drawn(oneRow, 6));
    EXPECT_FALSE(drawn(oneRow, 7));
}

TEST(GalleryPainter, LongTitlesLoseTheirMiddle)
{
    QImage image = solid({200, 50}, Qt::white);
    QPainter painter(&image);
    QRect const narrow(0, 0, 80, 20);
    QString const title = "Abdomen 3D with a long description";
    QString const elided = elideMiddle(painter, title, narrow);
    EXPECT_TRUE(elided.contains("...")) << elided.toStdString();
    // section splits at the dots: field 0 is what was kept of the start, and everything from field
    // 1 on is what was kept of the end. Both have to be unchanged parts of the title.
    EXPECT_TRUE(title.startsWith(elided.section("...", 0, 0)));
    EXPECT_TRUE(title.endsWith(elided.section("...", 1)));
    EXPECT_LE(painter.fontMetrics().horizontalAdvance(elided), 80);
    EXPECT_EQ(elideMiddle(painter, "Liver", narrow), "Liver");
    // 16000 characters, to show that the result still fits when nearly everything has to go.
    QString const huge = QString("Patient^").repeated(2000);
    QString const short_ = elideMiddle(painter, huge, narrow);
    EXPECT_TRUE(short_.contains("..."));
    EXPECT_LE(painter.fontMetrics().horizontalAdvance(short_), 80);
    // Three pixels have no room for a shortened text, so the result is empty instead of
    // overflowing.
    EXPECT_EQ(elideMiddle(painter, "WW", QRect(0, 0, 3, 20)), "");
}

// A name too long for its tile keeps its start and end on the title block's first line; the second stays empty.
TEST(GalleryPainter, ATitleThatDoesNotFitLosesItsMiddleOnOneLine)
{
    // One name without spaces and one with them, since spaces would let the text wrap onto the
    // second line.
    for (QString const& name : {QString("sub-01_ses-baseline_anatomical_T1w_example4d"), QString("Abdomen CT venous phase with contrast")})
    {
        QImage image = solid({160, 160}, Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        int const line = painter.fontMetrics().height();
        genericPaintFunction(painter, image.rect(), std::nullopt, name, {}, {}, {}, {}, {}, true, -1, false);
        // Painting has to be finished before the pixels are read below.
        painter.end();
        // True as soon as one pixel in the rows from top to bottom, both included, is no longer
        // white.
        auto const inked = [&](int top, int bottom) {
            for (int y = top; y <= bottom; ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) != QColor(Qt::white))
                        return true;
            return false;
        };
        // The title block is the lowest two text lines. With a line height of 15 the first covers
        // rows 130 to 144 and the second rows 145 to 159.
        EXPECT_TRUE(inked(160 - 2 * line, 160 - line - 1)) << name.toStdString();
        EXPECT_FALSE(inked(160 - line, 159)) << name.toStdString() << ": nothing on a second line";
    }
}

namespace {

/// A project in `folder` (in memory, with its thumbnail paths there) with one dataset and three tags.
struct PainterFixture
{
    PainterFixture()
    {
        project = Project::dummyProject(Flags<Project::ProjectType>(Project::Pixelwise), TestSupport::organAndVesselLayers(), {});
        // Set before the first thumbnailPath() below, so that the paths lead into the temporary
        // folder.
        project->settings.path = folder.path();
        project->tagSystem().appendNewBoolTag("Reviewed", QColor(83, 184, 87));
        descriptor = &TestSupport::addDescriptor(*project, "Chest <b>2D</b>", TestSupport::imageMetadata(1, 1));
        descriptor->tagValues.setBool(0, true);
        // Saving an image or opening a file for writing creates no folders, so the tests that
        // write thumbnails need these to exist.
        QDir().mkpath(QFileInfo(descriptor->thumbnailPath()).path());
        QDir().mkpath(QFileInfo(descriptor->pixelwise(0)->thumbnailPath()).path());
    }

    /// Waits until the loader has reported `count` images in all.
    bool waitForThumbnails(int count)
    {
        // Spins the event loop in steps of 50 ms, at most 100 times, so a missing thumbnail costs
        // about five seconds and gives false. A count already reached returns at once. The counter
        // is not reset, so a second wait has to ask for 2.
        for (int round = 0; round < 100 && loaded < count; ++round)
        {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return loaded >= count;
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // loader goes before the project and the folder is removed at the very end.
    QTemporaryDir folder;
    std::unique_ptr<Project> project;
    DataDescriptor* descriptor = nullptr;
    ThumbnailLoader loader{16, false};
    QObject receiver;
    int loaded = 0;
    // With the receiver as context the counter is raised in the receiver's thread, even when the
    // signal comes from another one; it then needs a running event loop. The receiver is declared
    // after the loader and so dies first, which ends the connection.
    QMetaObject::Connection const counting = QObject::connect(&loader, &ThumbnailLoader::thumbnailLoaded, &receiver, [this] { ++loaded; });
};

/// A widget that shows one tile, hovered or not.
class TileHost : public QWidget
{
public:
    // Keeps references, so the painter and the descriptor have to outlive the widget.
    TileHost(DefaultGalleryPainter& painter, DataDescriptor const& descriptor) : m_painter(painter), m_descriptor(descriptor) { resize(200, 200); }

    // Takes effect at the next paint; the tests call repaint(), which paints before it returns.
    bool hovered = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The tile is smaller than the widget and off its origin, so a mix-up of tile and widget
        // coordinates would show.
        m_painter.paint(painter, m_descriptor, QRect(20, 30, 160, 160), false, hovered, false);
    }

private:
    DefaultGalleryPainter& m_painter;
    DataDescriptor const& m_descriptor;
};

}    // namespace

TEST(DefaultGalleryPainter, PlaceholderUntilTheLoaderHasTheThumbnailThenTheLabelOverlay)
{
    PainterFixture fixture;
    ASSERT_TRUE(solid({40, 40}, Qt::magenta).save(fixture.descriptor->thumbnailPath()));
    DefaultGalleryPainter painter(fixture.loader, *fixture.project);
    QImage tile = solid({160, 160}, Qt::black);
    // The painter lives inside the lambda, so the image is finished and readable after each call.
    // Paints go over the earlier content.
    auto const paintOnce = [&] {
        QPainter qp(&tile);
        painter.paint(qp, *fixture.descriptor, tile.rect(), false, false, false);
    };
    // This paint finds no thumbnail and makes the loader fetch it, which the wait below relies on.
    paintOnce();
    EXPECT_NE(tile.pixelColor(80, 60), QColor(Qt::magenta)) << "the placeholder first";
    ASSERT_TRUE(fixture.waitForThumbnails(1)) << "the loader was asked";
    paintOnce();
    EXPECT_EQ(tile.pixelColor(80, 60), QColor(Qt::magenta));

    // The label map's thumbnail, 8-bit grey values, goes over it in the layer's colours.
    QImage labels = solid({40, 40}, QColor(1, 1, 1), QImage::Format_Grayscale8);
    ASSERT_TRUE(labels.save(fixture.descriptor->pixelwise(0)->thumbnailPath()));
    // Set once the file is on disk, so that the next paint makes the loader ask for a label
    // thumbnail that exists. That paint only requests it; the overlay is checked on the one after
    // the wait.
    fixture.descriptor->pixelwise(0)->setHasData(true);
    paintOnce();
    ASSERT_TRUE(fixture.waitForThumbnails(2));
    paintOnce();
    QColor const overlaid = tile.pixelColor(80, 60);
    EXPECT_NE(overlaid, QColor(Qt::magenta));
    EXPECT_GT(overlaid.red(), overlaid.green()) << "Liver is red";

    // Without the overlay switch only the thumbnail shows.
    painter.showLabelMapOverlay = false;
    // No wait is needed here, as the thumbnail is already loaded.
    paintOnce();
    EXPECT_EQ(tile.pixelColor(80, 60), QColor(Qt::magenta));
}

TEST(DefaultGalleryPainter, UnreadableThumbnailKeepsThePlaceholder)
{
    PainterFixture fixture;
    QFile broken(fixture.descriptor->thumbnailPath());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    // Closing writes the buffered bytes out before the loader opens the file.
    broken.close();
    DefaultGalleryPainter painter(fixture.loader, *fixture.project);
    QImage first = solid({160, 160}, Qt::black);
    QImage second = first;
    {
        QPainter qp(&first);
        painter.paint(qp, *fixture.descriptor, first.rect(), false, false, false);
    }
    // The result is left unchecked: the test holds whether or not the loader reports a file it
    // cannot read. What counts is that the second paint equals the first.
    fixture.waitForThumbnails(1);
    QPainter qp(&second);
    painter.paint(qp, *fixture.descriptor, second.rect(), false, false, false);
    EXPECT_EQ(first, second);
}

TEST(DefaultGalleryPainter, LabelThumbnailThatIsNoIndexImageIsShownAsItIs)
{
    PainterFixture fixture;
    DefaultGalleryPainter painter(fixture.loader, *fixture.project);
    fixture.descriptor->pixelwise(0)->setHasData(true);
    std::unique_ptr<QImage> thumbnail = std::make_unique<QImage>(solid({40, 40}, Qt::magenta));
    std::unique_ptr<QImage> labels = std::make_unique<QImage>(solid({40, 40}, Qt::green));
    // Handing the images to the loader directly replaces files and waiting: the first paint finds
    // both under the same path and id.
    fixture.loader.addThumbnail(fixture.descriptor->thumbnailPath(), fixture.descriptor->id, thumbnail);
    fixture.loader.addThumbnail(fixture.descriptor->pixelwise(0)->thumbnailPath(), fixture.descriptor->id, labels);

    // The message is logged at debug level, so the level and the capture have to be in place
    // before the paint.
    TestSupport::ScopedLogLevel const debug(Log::Debug);
    TestSupport::CapturedLog const log;
    QImage tile = solid({160, 160}, Qt::black);
    QPainter qp(&tile);
    painter.paint(qp, *fixture.descriptor, tile.rect(), false, false, false);
    EXPECT_TRUE(log.contains(Log::Debug, "", "Labelmap thumbnail is not indexed 8bit. The colors might be wrong."));
    // The label image is opaque, so its own green covers the magenta thumbnail completely.
    EXPECT_EQ(tile.pixelColor(80, 60), QColor(Qt::green));
}

TEST(DefaultGalleryPainter, HoverTooltipNamesTheDatasetAndTheIconUnderTheCursor)
{
    PainterFixture fixture;
    fixture.descriptor->readOnly = true;
    fixture.descriptor->lockedByOtherUser = true;
    std::unique_ptr<QImage> thumbnail = std::make_unique<QImage>(solid({40, 40}, Qt::darkCyan));
    fixture.loader.addThumbnail(fixture.descriptor->thumbnailPath(), fixture.descriptor->id, thumbnail);
    DefaultGalleryPainter painter(fixture.loader, *fixture.project);

    QWidget window;
    window.resize(300, 300);
    // Created on the heap because the window becomes its parent and deletes it. The window is
    // declared after the painter, so the host is gone before the painter it refers to.
    auto* host = new TileHost(painter, *fixture.descriptor);
    host->setParent(&window);
    host->move(50, 50);
    Ombrelix::TestSupport::showAndWaitUntilExposed(window);

    // The tile of 160 at (20, 30): image area from (28, 38) to (171, 181) less the name's two lines, the square
    // thumbnail centred in it; icons of 26 at the top right, read-only outermost, the lock next to it.
    int const side = 144 - 2 * host->fontMetrics().height();
    QRect const image(28 + (144 - side) / 2, 38, side, side);
    int const inset = 3 / 2 + 160 / 90;
    QPoint const onLock(image.right() - inset - 26 - 3 - 13, image.top() + inset + 13);
    QCursor::setPos(host->mapToGlobal(onLock));
    // Some platforms do not let a program move the cursor; the tooltip checks would mean nothing
    // there, so the test stops here.
    ASSERT_EQ(host->mapFromGlobal(QCursor::pos()), onLock) << "the platform moves the cursor";

    host->hovered = true;
    host->repaint();
    ASSERT_NE(painter.tooltipWidget, nullptr);
    // The name appears with its tags written out, so it is treated as plain text and not as
    // markup.
    EXPECT_EQ(painter.tooltipWidget->text(), "Chest <b>2D</b>\nLocked by another user") << "the server did not say who";
    // The tooltip belongs to the window and not to the host, so the tile's widget does not clip
    // it. Being transparent for the mouse keeps it from taking the hover away from the tile.
    EXPECT_EQ(painter.tooltipWidget->parentWidget(), &window);
    EXPECT_TRUE(painter.tooltipWidget->testAttribute(Qt::WA_TransparentForMouseEvents));
    QWidget const* tooltip = painter.tooltipWidget;
    EXPECT_EQ(tooltip->size(), tooltip->sizeHint());
    // In window coordinates: 50 for the host, 20 for the tile and 2 more, then half of the tile's
    // 160, which makes 152.
    EXPECT_EQ(tooltip->x() + tooltip->width() / 2, 50 + 22 + 80) << "centred over the tile";
    EXPECT_EQ(tooltip->y(), 50 + 32 - tooltip->height() / 3);
    Ombrelix::TestSupport::saveRendering(window, "gallery-tooltip");
    // The holder as the server names them, since when: the time alone today, with the date before.
    fixture.descriptor->lockHolder = "ben";
    // Built from local time and stored as UTC. The tooltip has to convert it back, so the expected
    // 09:05 holds in any time zone.
    fixture.descriptor->lockedSince = QDateTime(QDate::currentDate(), QTime(9, 5)).toUTC();
    host->repaint();
    EXPECT_EQ(painter.tooltipWidget->text(), "Chest <b>2D</b>\nLocked by ben since 09:05");
    fixture.descriptor->lockedSince = QDateTime(QDate(2026, 3, 1), QTime(9, 5)).toUTC();
    host->repaint();
    EXPECT_EQ(painter.tooltipWidget->text(), "Chest <b>2D</b>\nLocked by ben since 1 Mar 2026 09:05");

    painter.nameInTooltip = false;
    // This point is inside the tile but on neither icon, so with the name switched off no text is
    // left to show.
    QCursor::setPos(host->mapToGlobal(QPoint(100, 150)));
    host->repaint();
    EXPECT_EQ(painter.tooltipElement, nullptr) << "nothing to say: no tooltip";

    painter.nameInTooltip = true;
    host->repaint();
    EXPECT_EQ(painter.tooltipWidget->text(), "Chest <b>2D</b>");
    host->hovered = false;
    host->repaint();
    // The tooltip widget is checked only after pending events have run, which leaves room for a
    // deferred deletion.
    TestSupport::settleEvents();
    EXPECT_EQ(painter.tooltipWidget, nullptr) << "leaving the tile removes it";
    EXPECT_TRUE(window.findChildren<FramedIconAndText*>().isEmpty());

    // A tooltip goes with the widget that shows the tile.
    host->hovered = true;
    host->repaint();
    ASSERT_NE(painter.tooltipWidget, nullptr);
    // The tooltip is a child of the window, so deleting the host does not remove it through Qt's
    // ownership; it has to be taken down separately.
    delete host;
    TestSupport::settleEvents();
    EXPECT_TRUE(window.findChildren<FramedIconAndText*>().isEmpty());
}

TEST(DefaultGalleryPainter, DemoProjectInAGroupingGallery)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/demo";
    Utils::Expected<void> const created = Dadoru::createDemoProject(folder);
    ASSERT_TRUE(created) << created.error();
    // Reads the project back from disk, so the gallery shows what was really written and not
    // objects left over from creating it.
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, true);
    ASSERT_EQ(project->descriptors.size(), 4u);
    // Gives two of the tiles something extra to show, a lock and a comment with markup in it.
    project->descriptors[1]->lockedByOtherUser = true;
    project->descriptors[3]->comments = "Check the <i>spleen</i>";

    ThumbnailLoader loader(64, false);
    DefaultGalleryPainter painter(loader, *project);
    GroupingGalleryWidget<DataDescriptor> gallery(
        [&painter](QPainter& qp, DataDescriptor const& descriptor, QRect const& rect, bool selected, bool hovered, bool highlighted) {
            painter.paint(qp, descriptor, rect, selected, hovered, highlighted);
        },
        false);
    std::vector<DataDescriptor*> chest{project->descriptors[0].get(), project->descriptors[1].get()};
    std::vector<DataDescriptor*> abdomen{project->descriptors[2].get(), project->descriptors[3].get()};
    GalleryGrouping::Tree<DataDescriptor> tree;
    tree.addHeader(1, "Demo");
    tree.addHeader(2, "Chest");
    tree.addGallery(2, chest);
    tree.addHeader(2, "Abdomen");
    tree.addGallery(2, abdomen);
    gallery.setElements(tree);
    gallery.setTileSize(QSize(200, 200), 15);
    gallery.setHighlightedElement(project->descriptors[2].get());
    gallery.resize(560, 760);
    gallery.show();
    QApplication::processEvents();
    // The first gallery is the chest group, so the selected element has to be one of its two
    // datasets. The highlighted one is in the other group, which puts both states into one
    // picture.
    gallery.galleries[0]->setSelectedElements({project->descriptors[1].get()});

    // Thumbnails and label maps of every dataset arrive from the loader's thread.
    for (int round = 0; round < 50; ++round)
    {
        // Painting is what requests missing thumbnails. The lookups below use DoNotQueue, so they
        // only check what has arrived and add no requests of their own.
        gallery.widget()->repaint();
        bool complete = true;
        for (auto const& descriptor : project->descriptors)
            complete = complete && loader.getThumbnail(descriptor->thumbnailPath(), descriptor->id, false, ThumbnailLoader::DoNotQueue) &&
                       loader.getThumbnail(descriptor->pixelwise()->thumbnailPath(), descriptor->id, true, ThumbnailLoader::DoNotQueue);
        if (complete)
            break;
        // Gives the loader 100 ms per round, about five seconds in all. Running out of rounds is
        // not an error here; the picture then shows what has arrived by that time.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Paints once more so that the thumbnails that came in last are on screen before the picture
    // is saved.
    gallery.widget()->repaint();
    EXPECT_EQ(gallery.visibleElements().size(), 4u);
    TestSupport::saveRendering(gallery, "grouping-gallery-demo-project");
}
