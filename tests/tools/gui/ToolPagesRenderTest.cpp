// The pages of Refine, Replace Values and Define Region of Interest in the application's style, as a user sees them
// on a dataset, saved for a person to look at ($OMBRELIX_RENDER_DIR).
#include "app/StyleSheets.h"
#include "model/DataSet.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "tests/widgets/gui/Rendering.h"
#include "tools/DefineROIAction.h"
#include "tools/RefineAction.h"
#include "tools/ReplaceValuesAction.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::SingleToolFixture;

namespace {

/// Shows the page and checks that every text on it can be seen; returns the rendering.
QImage showPage(QWidget& page, QString const& name)
{
    page.resize(380, page.sizeHint().height());
    page.show();
    TestSupport::settleEvents();
    QImage const image = TestSupport::rendering(page, name);
    EXPECT_EQ(image.size(), page.size()) << name.toStdString();
    EXPECT_EQ(TestSupport::unshownTexts(page, image), QStringList()) << name.toStdString();
    return image;
}

}    // namespace

TEST(ToolPages, RefineReplaceValuesAndRegionOfInterestRender)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    SingleToolFixture<RefineAction> refine({64, 48, 20}, 3);
    showPage(*refine.page, "refine-page");

    SingleToolFixture<ReplaceValuesAction> replace;
    replace.labels(0)[0] = 1;
    replace.labels(0)[1] = 7;
    replace.labels(1)[2] = 9;
    replace.dataSet->pixelwise()->refreshFlagsByHistogram();
    replace.dataSet->pixelwise()->incrementDataTimestamp();
    replace.tool.activate();
    showPage(*replace.page, "replace-values-page");

    SingleToolFixture<DefineROIAction> region({100, 20, 6}, 1);
    region.tool.spinBox(0, false)->setValue(10);
    region.tool.spinBox(1, true)->setValue(4);
    showPage(*region.page, "region-of-interest-page");
    EXPECT_EQ(region.tool.slider(1, true)->value(), 4);

    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}
