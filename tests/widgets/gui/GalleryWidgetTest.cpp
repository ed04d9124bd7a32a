#include "tests/widgets/gui/Rendering.h"
#include "widgets/GroupingGalleryWidget.h"

#include <QApplication>
#include <QScrollBar>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Ombrelix;

namespace {

struct DrawnTile
{
    QString name;
};

void paintDrawnTile(QPainter& painter, DrawnTile const& tile, QRect const& rect, bool selected, bool, bool)
{
    painter.fillRect(rect.adjusted(2, 2, -2, -2), selected ? QColor("#5994b2") : QColor("#666666"));
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, tile.name);
}

/// A gallery whose protected parts the tests reach.
class ProbedGallery : public GalleryWidget<DrawnTile>
{
public:
    using GalleryWidget<DrawnTile>::GalleryWidget;
    using GalleryWidget<DrawnTile>::horizontalOffset;
};

/// Tiles named "0", "1", ...
struct Tiles
{
    explicit Tiles(int count)
    {
        for (int i = 0; i < count; ++i)
            tiles.push_back(std::make_unique<DrawnTile>(DrawnTile{QString::number(i)}));
        for (auto const& tile : tiles)
            pointers.push_back(tile.get());
    }

    std::vector<std::unique_ptr<DrawnTile>> tiles;
    std::vector<DrawnTile*> pointers;
};

/// Catches the keys a gallery hands on to its parent.
class KeyCatcher : public QWidget
{
public:
    QString typed;

protected:
    void keyPressEvent(QKeyEvent* event) override { typed += event->text(); }
};

void sendKey(QWidget* widget, int key, QString const& text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &event);
}

void clickTile(GalleryWidget<DrawnTile>& gallery, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QPoint const centre = gallery.visualRect(gallery.galleryModel()->index(row)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, centre, Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(gallery.viewport(), &event);
    }
}

}    // namespace

TEST(GalleryWidget, StripTilesShrinkToTheRoomAboveTheScrollBar)
{
    Tiles tiles(5);
    ProbedGallery strip(tiles.pointers, paintDrawnTile, false, true);
    strip.tileWidth = strip.tileHeight = 120;
    strip.resize(600, 150);
    strip.show();
    QApplication::processEvents();
    int const bar = strip.horizontalScrollBar()->height();
    EXPECT_EQ(strip.spacing(), 3);

    struct Case
    {
        int height;
        QSize tile;
    };
    for (Case const& c : {Case{110 + bar, {104, 104}}, Case{130 + bar, {120, 120}}, Case{bar - 10, {0, 0}}})
    {
        strip.resize(600, c.height);
        EXPECT_EQ(strip.tileSize(), c.tile) << c.height;
    }
}

TEST(GalleryWidget, GridCentresItsColumnsAndCountsAtLeastOneColumn)
{
    Tiles tiles(7);
    ProbedGallery grid(tiles.pointers, paintDrawnTile, true, false);
    grid.tileWidth = grid.tileHeight = 100;
    grid.show();
    int const bar = grid.verticalScrollBar()->width();
    grid.resize(400 + bar, 300);
    EXPECT_EQ(grid.horizontalOffset(), -17) << "w = 394, three columns of 120";
    grid.resize(100, 300);
    EXPECT_EQ(grid.horizontalOffset(), 0) << "no whole column";

    EXPECT_EQ(grid.heightForWidth(394), 120 * 3);
    EXPECT_EQ(grid.heightForWidth(50), 120 * 7) << "no whole column counts one";
    grid.tileWidth = 0;
    grid.setSpacing(0);
    EXPECT_EQ(grid.heightForWidth(0), 100 * 7);
    EXPECT_FALSE(grid.hasHeightForWidth());
}

TEST(GalleryWidget, ProgrammaticSelectionIsSilentAndUserClicksAreNot)
{
    Tiles tiles(4);
    DrawnTile stranger{"stranger"};
    for (bool single : {true, false})
    {
        GalleryWidget<DrawnTile> gallery(tiles.pointers, paintDrawnTile, true, single);
        gallery.tileWidth = gallery.tileHeight = 80;
        gallery.resize(500, 300);
        gallery.show();
        QApplication::processEvents();
        int changes = 0;
        gallery.elementSelectionChanged.connect([&] { ++changes; });
        std::vector<std::pair<DrawnTile*, int>> presses;
        gallery.elementPressed.connect([&](DrawnTile& tile, int modifiers) {
            presses.emplace_back(&tile, modifiers);
            EXPECT_TRUE(gallery.selection().empty() || gallery.selection().front() != &tile) << "the press comes first";
        });

        gallery.setSelectedElements({tiles.pointers[1], tiles.pointers[2]});
        std::vector<DrawnTile*> const expected = single ? std::vector<DrawnTile*>{tiles.pointers[1]} : std::vector<DrawnTile*>{tiles.pointers[1], tiles.pointers[2]};
        EXPECT_EQ(gallery.selection(), expected);
        EXPECT_EQ(gallery.currentIndex().row(), 1);
        EXPECT_EQ(changes, 0);

        gallery.setSelectedElements({&stranger});
        EXPECT_EQ(gallery.selection(), single ? expected : std::vector<DrawnTile*>{}) << "unknown elements: kept (single), cleared (extended)";
        EXPECT_EQ(changes, 0);

        clickTile(gallery, 3, Qt::ControlModifier);
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(presses.front(), std::make_pair(tiles.pointers[3], int(Qt::ControlModifier)));
        EXPECT_GE(changes, 1);
        TestSupport::saveRendering(gallery, single ? "gallery-single" : "gallery-extended");
    }
}

// A slot of the click reorders the elements (as opening a dataset re-sorts the list) and asks for the clicked one:
// the selection follows the element to its new row instead of staying on the row clicked.
TEST(GalleryWidget, ASelectionAskedForWhileAClickIsHandedOnIsApplied)
{
    Tiles tiles(4);
    std::vector<DrawnTile*> shown = tiles.pointers;
    GalleryWidget<DrawnTile> gallery(shown, paintDrawnTile, false, true);
    gallery.tileWidth = gallery.tileHeight = 80;
    gallery.resize(500, 120);
    gallery.show();
    QApplication::processEvents();
    int changes = 0;
    gallery.elementSelectionChanged.connect([&] {
        ++changes;
        DrawnTile* const clicked = gallery.selection().front();
        std::rotate(shown.begin(), shown.begin() + 2, shown.end());
        gallery.galleryModel()->reset();
        gallery.setSelectedElements({clicked});
    });
    clickTile(gallery, 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(gallery.selection(), std::vector<DrawnTile*>{tiles.pointers[2]});
    EXPECT_EQ(gallery.currentIndex().row(), 0);
}

TEST(GalleryWidget, KeysActivateDeleteOrGoToTheParent)
{
    Tiles tiles(3);
    KeyCatcher screen;
    auto* gallery = new GalleryWidget<DrawnTile>(tiles.pointers, paintDrawnTile, true, true, &screen);
    gallery->tileWidth = gallery->tileHeight = 80;
    screen.resize(400, 300);
    gallery->resize(400, 300);
    screen.show();
    int activations = 0;
    int deletions = 0;
    gallery->activationRequested.connect([&] { ++activations; });
    gallery->deleteRequested.connect([&] { ++deletions; });
    gallery->setSelectedElements({tiles.pointers[0]});

    sendKey(gallery, Qt::Key_Return);
    sendKey(gallery, Qt::Key_Enter);
    sendKey(gallery, Qt::Key_Delete);
    EXPECT_EQ(activations, 1) << "the keypad's Enter is not Return";
    EXPECT_EQ(deletions, 1);

    sendKey(gallery, Qt::Key_B, "b");
    sendKey(gallery, Qt::Key_C, "c");
    EXPECT_EQ(screen.typed, "bc");
    EXPECT_EQ(gallery->selection(), std::vector<DrawnTile*>{tiles.pointers[0]}) << "no type-ahead search";

    gallery->activateOnReturn = false;
    gallery->deleteOnDeleteKey = false;
    sendKey(gallery, Qt::Key_Return);
    sendKey(gallery, Qt::Key_Delete);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(deletions, 1);

    sendKey(gallery, Qt::Key_Right);
    EXPECT_EQ(gallery->selection(), std::vector<DrawnTile*>{tiles.pointers[1]}) << "arrows move as in any list";
}

TEST(GalleryWidget, DoubleClickReportsTheElementAndActivates)
{
    Tiles tiles(2);
    GalleryWidget<DrawnTile> gallery(tiles.pointers, paintDrawnTile, false, true);
    std::vector<QString> events;
    gallery.elementDoubleClicked.connect([&](DrawnTile& tile) { events.push_back("double " + tile.name); });
    gallery.activationRequested.connect([&] { events.push_back("activate"); });
    emit gallery.doubleClicked(gallery.galleryModel()->index(1));
    gallery.activateOnDoubleClick = false;
    emit gallery.doubleClicked(gallery.galleryModel()->index(0));
    EXPECT_EQ(events, (std::vector<QString>{"double 1", "activate", "double 0"}));
}

TEST(GalleryWidget, FullRepaintsRecordTheTilesAndPartialOnesDoNot)
{
    Tiles tiles(6);
    GalleryWidget<DrawnTile> gallery(tiles.pointers, paintDrawnTile, true, false);
    gallery.tileWidth = gallery.tileHeight = 100;
    gallery.resize(300, 160);
    TestSupport::showAndWaitUntilExposed(gallery);
    int painted = 0;
    gallery.painted.connect([&] { ++painted; });
    gallery.viewport()->repaint();
    ASSERT_FALSE(gallery.paintedElements.empty());
    EXPECT_EQ(gallery.paintedElements.front(), std::make_pair(tiles.pointers[0], 0));
    EXPECT_LT(gallery.paintedElements.size(), 6u) << "only what is on screen";
    EXPECT_EQ(painted, 1);

    auto const before = gallery.paintedElements;
    gallery.viewport()->repaint(QRect(40, 40, 10, 10));
    EXPECT_EQ(gallery.paintedElements, before);
    EXPECT_EQ(painted, 1);

    // The owner shrinks its vector and resets: stale rows are neither painted nor reported.
    tiles.pointers.resize(2);
    gallery.galleryModel()->reset();
    gallery.viewport()->repaint();
    EXPECT_EQ(gallery.paintedElements.size(), 2u);
}

namespace {

using Grouping = GroupingGalleryWidget<DrawnTile>;

/// A line of a tree written by hand: a header when it has a title, else a gallery.
struct TreeLine
{
    int depth;
    std::string title;
    std::vector<DrawnTile*> elements;
};

TreeLine header(int depth, std::string title)
{
    return {depth, std::move(title), {}};
}

TreeLine gallery(int depth, std::vector<DrawnTile*> elements)
{
    return {depth, {}, std::move(elements)};
}

GalleryGrouping::Tree<DrawnTile> treeOf(std::vector<TreeLine> const& lines)
{
    GalleryGrouping::Tree<DrawnTile> tree;
    for (TreeLine const& line : lines)
        if (line.title.empty())
            tree.addGallery(line.depth, line.elements);
        else
            tree.addHeader(line.depth, line.title);
    return tree;
}

/// The built content top to bottom as shown: "header <indent> <name>" or "gallery <n>" (n: index in `galleries`),
/// with "expanding" for a gallery that takes the remaining height. Hidden widgets are left out.
std::vector<std::string> layoutOf(Grouping const& widget)
{
    std::vector<QWidget*> shown;
    for (QWidget* child : widget.widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            shown.push_back(child);
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    std::vector<std::string> result;
    for (QWidget* child : shown)
    {
        if (auto* label = qobject_cast<QLabel*>(child))
        {
            result.push_back("header " + std::to_string(label->x() - Grouping::contentMargin) + " " + label->text().toStdString());
            continue;
        }
        auto const found = std::find(widget.galleries.begin(), widget.galleries.end(), child);
        if (found == widget.galleries.end())
        {
            result.push_back("gallery not listed");
            continue;
        }
        std::string entry = "gallery " + std::to_string(found - widget.galleries.begin());
        if ((*found)->sizePolicy().verticalPolicy() == QSizePolicy::Expanding)
            entry += " expanding";
        result.push_back(entry);
    }
    return result;
}

}    // namespace

TEST(GroupingGalleryWidget, BuildsHeadersAndGalleriesDepthFirst)
{
    Tiles tiles(6);
    auto const& t = tiles.pointers;
    Grouping widget(paintDrawnTile, false);
    widget.resize(500, 500);
    EXPECT_TRUE(layoutOf(widget).empty()) << "an empty root";

    struct Case
    {
        char const* what;
        GalleryGrouping::Tree<DrawnTile> tree;
        std::vector<std::string> expected;
    };
    std::vector<Case> const cases{
        {"two galleries", treeOf({gallery(0, {t[0]}), gallery(0, {t[1], t[2]})}), {"gallery 0", "gallery 1 expanding"}},
        {"nested groups",
         treeOf({header(1, "A"), gallery(1, {t[0]}), header(1, "B"), header(2, "B1"), gallery(2, {t[1]})}),
         {"header 50 A", "gallery 0", "header 50 B", "header 100 B1", "gallery 1 expanding"}},
        {"empty group last", treeOf({header(1, "A"), gallery(1, {t[0]}), header(1, "Empty")}), {"header 50 A", "gallery 0 expanding", "header 50 Empty"}},
        {"names are plain text", treeOf({header(1, "<b>Doe</b> & Sons"), gallery(1, {t[3]})}), {"header 50 <b>Doe</b> & Sons", "gallery 0 expanding"}},
        {"names are UTF-8", treeOf({header(1, "Zoë Müller"), gallery(1, {t[4]})}), {"header 50 Zoë Müller", "gallery 0 expanding"}},
    };
    for (Case const& c : cases)
    {
        widget.setElements(c.tree);
        EXPECT_EQ(layoutOf(widget), c.expected) << c.what;
        EXPECT_TRUE(widget.visibleElements().empty()) << "nothing painted yet";
    }
    auto* header = widget.widget()->findChild<QLabel*>();
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
}

TEST(GroupingGalleryWidget, OneSelectionAcrossGalleries)
{
    Tiles tiles(5);
    auto const& t = tiles.pointers;
    Grouping widget(paintDrawnTile, false);
    {
        // The widget keeps its own copy of the tree.
        GalleryGrouping::Tree<DrawnTile> const tree = treeOf({header(1, "Patient A"), gallery(1, {t[0], t[1]}), header(1, "Patient B"), gallery(1, {t[2], t[3], t[4]})});
        widget.setElements(tree);
    }
    widget.resize(500, 500);
    widget.setTileSize(QSize(80, 80));
    // The tiles counted below are the ones painted, and a window not yet exposed paints nothing.
    TestSupport::showAndWaitUntilExposed(widget);
    int changes = 0;
    widget.elementSelectionChanged.connect([&] { ++changes; });

    clickTile(*widget.galleries[0], 1);
    EXPECT_EQ(widget.selection(), std::vector<DrawnTile*>{t[1]});
    changes = 0;
    clickTile(*widget.galleries[1], 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(widget.selection(), std::vector<DrawnTile*>{t[4]});
    EXPECT_TRUE(widget.galleries[0]->selection().empty());

    widget.widget()->repaint();
    std::vector<DrawnTile*> const visible = widget.visibleElements();
    EXPECT_EQ(visible.size(), 5u);
    TestSupport::saveRendering(widget, "grouping-gallery-tiles");

    // A new tree of the same shape shows its leaves in the galleries built for the old one, as new galleries would:
    // no selection and no painted tiles carried over.
    std::vector<GalleryWidget<DrawnTile>*> const built = widget.galleries;
    widget.setElements(treeOf({header(1, "Patient C"), gallery(1, {t[4], t[3]}), header(1, "Patient D"), gallery(1, {t[1]})}));
    EXPECT_EQ(widget.galleries, built);
    EXPECT_TRUE(widget.selection().empty());
    EXPECT_TRUE(widget.visibleElements().empty());
    EXPECT_EQ(widget.galleries[1]->elements(), std::vector<DrawnTile*>{t[1]});

    // A smaller tree leaves the surplus hidden; a larger one shows it again, with a header of the new depth.
    widget.setElements(treeOf({gallery(0, {t[0]})}));
    QApplication::processEvents();
    TestSupport::settleEvents();
    EXPECT_EQ(widget.galleries.size(), 1u);
    widget.setElements(treeOf({header(1, "A"), header(2, "A1"), gallery(2, {t[2]}), header(1, "B"), gallery(1, {t[0], t[1]})}));
    EXPECT_EQ(layoutOf(widget), (std::vector<std::string>{"header 50 A", "header 100 A1", "gallery 0", "header 50 B", "gallery 1 expanding"}));
    for (GalleryWidget<DrawnTile>* gallery : widget.galleries)
        EXPECT_TRUE(gallery->isVisible());
    EXPECT_EQ(widget.galleries[0]->elements(), std::vector<DrawnTile*>{t[2]});

    // For a person to compare with the first rendering: the first tree again, on reused galleries.
    widget.setElements(treeOf({header(1, "Patient A"), gallery(1, {t[0], t[1]}), header(1, "Patient B"), gallery(1, {t[2], t[3], t[4]})}));
    QApplication::processEvents();
    TestSupport::saveRendering(widget, "grouping-gallery-tiles-reused");
}

// Two thousand groups build widgets only near the visible area; the content is as tall as all of them; scrolling
// hands the widgets on, and the selection made in a gallery survives it being scrolled away and back.
TEST(GroupingGalleryWidget, BuildsOnlyTheEntriesNearTheVisibleArea)
{
    int const groups = 2000;
    Tiles tiles(2 * groups);
    std::vector<TreeLine> lines;
    for (int g = 0; g < groups; ++g)
    {
        lines.push_back(header(1, "Patient " + std::to_string(g)));
        lines.push_back(gallery(1, {tiles.pointers[std::size_t(2 * g)], tiles.pointers[std::size_t(2 * g + 1)]}));
    }
    Grouping widget(paintDrawnTile, false);
    widget.resize(500, 400);
    widget.setTileSize(QSize(80, 80));
    widget.show();
    widget.setElements(treeOf(lines));
    QApplication::processEvents();

    std::size_t const built = widget.galleries.size();
    EXPECT_GE(built, 2u);
    EXPECT_LE(built, 20u);
    std::vector<std::string> const top = layoutOf(widget);
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 4),
              (std::vector<std::string>{"header 50 Patient 0", "gallery 0", "header 50 Patient 1", "gallery 1"}));
    int const galleryHeight = GalleryWidget<DrawnTile>::gridHeight(2, widget.viewport()->width() - 2 * Grouping::contentMargin, QSize(80, 80),
                                                                   GalleryWidget<DrawnTile>::gridSpacing);
    EXPECT_EQ(widget.galleries[0]->height(), galleryHeight);
    EXPECT_GE(widget.widget()->height(), groups * galleryHeight);

    clickTile(*widget.galleries[0], 1);
    ASSERT_EQ(widget.selection(), std::vector<DrawnTile*>{tiles.pointers[1]});
    widget.verticalScrollBar()->setValue(widget.verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_LE(widget.galleries.size(), built + 2);
    EXPECT_EQ(widget.galleries.back()->elements(), (std::vector<DrawnTile*>{tiles.pointers[2 * groups - 2], tiles.pointers[2 * groups - 1]}));
    EXPECT_EQ(widget.selection(), std::vector<DrawnTile*>{tiles.pointers[1]}) << "kept while its gallery is away";

    widget.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(widget.galleries[0]->selection(), std::vector<DrawnTile*>{tiles.pointers[1]});
}
