/*
 * Checks that the Qt resource bundles linked into the program hold the images, style sheets, icon
 * families and shader the application asks for, by decoding them instead of only looking up their
 * paths. The name lists and contents() feed the tests, which read through ":/" paths; the shader
 * test goes through Resource::query instead and compares the result with the file in the source
 * tree. Registered bundles are state of the whole process, so the one test that unregisters them
 * has to put each back before it ends. Failures inside loops carry the file name, through a scoped
 * trace or a streamed message.
 */
#include "sdk/core/Resource.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>
#include <QtEndian>
#include <gtest/gtest.h>

#include <string>

// The bundles' entry points, exported by the application library.
int qInitResources_Design();
// These declarations stay at global scope because rcc generates the functions there; inside a
// namespace they would name different functions and fail to link.
int qCleanupResources_Design();
int qInitResources_Resources();
int qCleanupResources_Resources();
int qInitResources_DadoruResources();
int qCleanupResources_DadoruResources();

using namespace Ombrelix;

namespace {

/// Every icon the application and its widgets ask for by bare name.
QStringList const iconNames = {
    // tools
    "PointerAction.png", "BrushAction.png", "EraserAction.png", "ThresholdingAction.png", "DrawContourAction.png",
    "InteractiveSegmentationAction.png", "ComponentsAction.png", "RefineAction.png", "ReplaceDadoruAction.png",
    "DefineROIAction.png", "MeasureAction.png", "LineMeasurement.png", "LandmarksAction.png", "BoundingBoxesAction.png",
    "GeometricAnnotationsAction.png", "LabelPropagationAction.png", "SliceInterpolationAction.png",
    "InteractiveDeformationAction.png", "ImportAction.png", "RelatedDataActionBeta.png", "RunAlgorithmAction.png",
    "TotalSegmentatorAction.png", "UndoRedoAction.png", "AutoFill.png",
    // projects, datasets, windows
    "NewProject.png", "LocalProject.png", "RemoteProject.png", "RemoteProjectSave.png", "SaveFloppy.png", "Share.png",
    "DatasetAnnotated.png", "DatasetCommented.png", "DatasetLocked.png", "DatasetReadOnly.png", "InfoIcon.png",
    "ArrowLeft.png", "AlgorithmBrush.png", "CloseData.png", "Settings.png", "Help.png", "Warning.png",
    // shared widgets
    "IconBin.png", "IconArrowDown.png", "IconArrowUp.png", "IconArrowRight.png", "IconAdd.png", "IconRemove.png",
    "IconClose.png", "IconCopy.png", "IconLink.png", "IconLockLocked.png", "IconLockUnlocked.png", "IconDataVisible.png",
    "IconDataHidden.png", "ButtonCompute.png", "ButtonDoubleArrows.png", "ButtonReload.png", "arrow-right.png",
    // view buttons and layouts
    "IconView2D.png", "IconViewMPR.png", "IconView3D.png", "IconView2D_disabled.png", "IconViewMPR_disabled.png",
    "IconView3D_disabled.png", "IconLayoutRows.png", "IconLayoutFocusPlusStack.png", "IconLayoutFocusPlusRows.png",
};

// Bare names, to which NamedFilesLoad adds ":/as/style/".
QStringList const styleSheets = {"common.qss", "RezudediDeruvu.qss", "Buttons.qss", "ComboBox.qss", "Containers.qss",
                                 "ItemViews.qss", "Menu.qss", "ProgressBar.qss", "ScrollBar.qss", "Slider.qss",
                                 "SpinBox.qss", "VariousControls.qss", "Debug.qss", "ToolBar.qss",
                                 "ExpandableGroupBox.qss", "DataController.qss"};

// Gives an empty array both for a file that can't be opened and for one with no bytes, so a caller
// that checks for emptiness covers both cases at once.
QByteArray contents(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}    // namespace

TEST(ResourceBundles, EveryIconExistsAtEverySizeAndDoubleResolution)
{
    // The checks are EXPECTs, so a missing icon doesn't stop the loops and a single run lists
    // every name and size that fails.
    for (QString const& name : iconNames)
        for (int size : {16, 24, 32, 48, 64, 128})
        {
            SCOPED_TRACE(QString("%1 at %2").arg(name).arg(size).toStdString());
            QImage const plain(QString(":/icons/%1/%2").arg(size).arg(name));
            QImage const twice(QString(":/icons/%1/%2").arg(size).arg(QString(name).replace(".png", "@2x.png")));
            EXPECT_EQ(plain.size(), QSize(size, size));
            EXPECT_EQ(twice.size(), QSize(2 * size, 2 * size));
            // Something is drawn, and the corners stay clear.
            EXPECT_EQ(plain.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0).alpha(), 0);
            // Icons may be stored with a palette or without alpha; one common format gives every
            // pixel an alpha value that can be compared.
            QImage const counted = plain.convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(counted.pixel(x, y)) > 128;
            // More than a fortieth of the area must be mostly opaque. The division is integral: at
            // size 16 it is 256 / 40 = 6, so at least 7 pixels, and at 128 it is 409, so at least
            // 410.
            EXPECT_GT(opaque, size * size / 40);
        }
}

TEST(ResourceBundles, NamedFilesLoad)
{
    struct Case
    {
        char const* path;
        // A Case written with {} gets the default QSize, -1 x -1, which isEmpty() reports as
        // empty; such an image only has to decode.
        QSize size;    // empty: any
    };
    for (Case const& c : {Case{":/AppLogo.png", {1400, 700}}, Case{":/LogoIcon2.png", {256, 256}}, Case{":/LogoFullWhite.png", {}},
                          Case{":/ThumbnailPlaceholder.png", {}}, Case{":/PenCursor.png", {32, 32}}, Case{":/Delete.png", {16, 16}},
                          Case{":/PlusIcon.png", {16, 16}}, Case{":/NoPreview.png", {}}, Case{":/PreviewFailed.png", {}},
                          Case{":/splitter-handle.png", {}}, Case{":/as/seg.png", {}}, Case{":/as/landmarks.png", {}},
                          Case{":/as/boxes.png", {}}, Case{":/as/tags.png", {}}, Case{":/as/checked.png", {16, 16}},
                          Case{":/as/checked@2x.png", {32, 32}}, Case{":/as/unchecked.png", {16, 16}},
                          Case{":/as/checked-border.png", {16, 16}}, Case{":/as/radio.png", {16, 16}},
                          Case{":/as/radiounchecked.png", {16, 16}}})
    {
        SCOPED_TRACE(c.path);
        QImage const image(c.path);
        // The first image that can't be decoded ends the whole test, so later images and the style
        // sheets go unchecked until it loads.
        ASSERT_FALSE(image.isNull());
        if (!c.size.isEmpty())
        {
            EXPECT_EQ(image.size(), c.size);
        }
    }
    // The illustrations fill the project settings' 280 x 256 picture frames at double resolution.
    EXPECT_GE(QImage(":/as/seg.png").width(), 560);

    for (QString const& sheet : styleSheets)
        EXPECT_FALSE(contents(":/as/style/" + sheet).isEmpty()) << sheet.toStdString();
}

TEST(ResourceBundles, WindowIconsHoldEverySize)
{
    QImageReader ico(":/LogoIcon2.ico");
    ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
    std::vector<int> sizes;
    // An ICO file holds several images, and the reader has to be moved to each one before read()
    // decodes it.
    for (int i = 0; i < ico.imageCount(); ++i)
    {
        ASSERT_TRUE(ico.jumpToImage(i));
        QImage const image = ico.read();
        ASSERT_FALSE(image.isNull());
        sizes.push_back(image.width());
    }
    // The vectors compare element by element, so the order of the images in the file counts as
    // well as the set of sizes.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    // QPixmap, unlike QImage, needs a QGuiApplication to exist by now.
    EXPECT_FALSE(QPixmap(":/LogoIcon2.ico").isNull());

    // The macOS icon family: a header with the total length, then typed entries that each hold a PNG.
    QByteArray const icns = contents(":/LogoIcon.icns");
    // Must come before the reads below: the header is 4 bytes of type and 4 of length, and at
    // least one entry has to follow it.
    ASSERT_GT(icns.size(), 8);
    EXPECT_EQ(icns.left(4), "icns");
    EXPECT_EQ(qFromBigEndian<quint32>(icns.constData() + 4), quint32(icns.size()));
    std::vector<std::pair<QByteArray, int>> entries;
    // Entries start after the 8-byte header. The condition leaves room for the type and length of
    // the next entry, so both can be read without passing the end.
    for (int offset = 8; offset + 8 <= icns.size();)
    {
        quint32 const length = qFromBigEndian<quint32>(icns.constData() + offset + 4);
        // An entry's length counts its own 8-byte header. A length of 0 would leave the offset
        // where it is and the loop would never end.
        ASSERT_GE(length, 8u);
        ASSERT_LE(offset + int(length), icns.size());
        // The picture is what follows the entry's header: an entry of 108 bytes at offset 8 holds
        // 100 bytes of PNG from offset 16, and the next entry starts at 116.
        QImage const image = QImage::fromData(icns.mid(offset + 8, int(length) - 8), "PNG");
        entries.emplace_back(icns.mid(offset, 4), image.width());
        offset += int(length);
    }
    EXPECT_EQ(entries, (std::vector<std::pair<QByteArray, int>>{{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}}));
}

TEST(ResourceBundles, LoadingAnimationPlaysEveryFrame)
{
    QMovie movie(":/PreviewLoading.gif");
    ASSERT_TRUE(movie.isValid());
    // Twelve frames make one turn, which is why frame 6 stands for half a turn in the last check.
    EXPECT_EQ(movie.frameCount(), 12);
    std::vector<QImage> frames;
    for (int i = 0; i < movie.frameCount(); ++i)
    {
        ASSERT_TRUE(movie.jumpToFrame(i));
        // RGB32 makes each pixel opaque, so it can equal a QColor built from three components,
        // whose alpha is 255.
        frames.push_back(movie.currentImage().convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(frames.back().size(), QSize(64, 64));
        // The preview panel's background, up to the last pixel of the code stream.
        EXPECT_EQ(frames.back().pixelColor(0, 0), QColor(0x33, 0x33, 0x33));
        EXPECT_EQ(frames.back().pixelColor(63, 63), QColor(0x33, 0x33, 0x33));
    }
    // The leading dot moves on: the top centre is bright in the first frame and dim half a turn later.
    EXPECT_GT(frames[0].pixelColor(32, 10).blue(), frames[6].pixelColor(32, 10).blue() + 40);
}

TEST(ResourceBundles, ExportedEntryPointsUnregisterAndRegisterAgain)
{
    struct Bundle
    {
        int (*init)();
        int (*cleanup)();
        // A file that only this bundle may provide; if another bundle had it too, it would still
        // exist after the cleanup.
        char const* sample;
    };
    for (Bundle const& bundle : {Bundle{qInitResources_Design, qCleanupResources_Design, ":/LogoFullWhite.png"},
                                 Bundle{qInitResources_Resources, qCleanupResources_Resources, ":/PenCursor.png"},
                                 Bundle{qInitResources_DadoruResources, qCleanupResources_DadoruResources, ":/as/style/common.qss"}})
    {
        SCOPED_TRACE(bundle.sample);
        // Stops before anything is unregistered if the bundle was not there to begin with.
        ASSERT_TRUE(QFile::exists(bundle.sample));    // registered at load
        EXPECT_EQ(bundle.cleanup(), 1);
        EXPECT_FALSE(QFile::exists(bundle.sample));
        // Registers the bundle again, which also restores it for tests that run later in the same
        // process.
        EXPECT_EQ(bundle.init(), 1);
        EXPECT_TRUE(QFile::exists(bundle.sample));
    }
}

TEST(ResourceBundles, TheShaderIsStoredEncipheredAndServedAsPlainTextByName)
{
    std::optional<ByteBuffer> const shader = Resource::query("InteractiveDeformation.gl");
    // The optional is dereferenced next, so an absent shader has to end the test here.
    ASSERT_TRUE(shader);
    // Built from pointer and size, so the text needs no terminating zero and would keep any zero
    // byte inside it.
    std::string const text(reinterpret_cast<char const*>(shader->data()), shader->size());
    for (char const* uniform : {"u_from", "u_to", "u_spacing", "u_pow", "u_defDownsampleFactor", "u_radius", "u_mat", "u_labelMap", "USE_2D"})
        EXPECT_NE(text.find(uniform), std::string::npos) << uniform;
    // The whole text must match the source file byte for byte. If that file can't be opened,
    // contents() gives an empty text and a shader with the names above can't equal it.
    EXPECT_EQ(text, contents(TestSupport::sourceDir() + "/resources/shaders/InteractiveDeformation.gl").toStdString());
    EXPECT_FALSE(QFile::exists(":/shaders/InteractiveDeformation.gl")) << "no plain copy in the bundles";

    // Each of these keys must give an empty optional: no name, an unknown name, steps to a parent
    // folder, and the right name behind a slash.
    for (char const* key : {"", "Unknown.gl", "../style/common.qss", "..", "/InteractiveDeformation.gl"})
        EXPECT_FALSE(Resource::query(key)) << key;
}
