/*
 * Checks how a contour type's text turns into an annotation object, and how types map to positions
 * in the two lists of type texts. The first test creates an annotation from each of six texts and
 * looks at its class, closedness and points. The second feeds an annotation and a contour to
 * refreshCurve and compares the curve with the contour's own outline. The third goes the other
 * way, from the type value through typeIndex back to the text.
 */
#include "sdk/seg/Contour.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "segmentation/ContourAnnotation.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(ContourAnnotation, EachTypeTextMakesItsKindOfAnnotation)
{
    std::vector<Eigen::Vector3d> const points{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}};
    struct Case
    {
        char const* text;
        char const* kind;
        bool closed;
    } const cases[] = {{"Closed PolyLine", "line", true}, {"Closed Spline", "line", true}, {"Closed Loop", "loop", true},
                       {"Smart Spline", "smart", true},   {"Open Spline", "line", false},  {"Open Polyline", "line", false}};
    for (Case const& c : cases)
    {
        std::shared_ptr<GlPolyLine> const annotation = ContourAnnotation::create(points, c.text);
        ASSERT_TRUE(annotation) << c.text;
        // The pointer returned is a plain GlPolyLine pointer, so the class is told at run time.
        // Loop and smart spline are asked for first; "line" means neither matched, which is why
        // four of the texts share it.
        char const* kind = dynamic_cast<GlLoop*>(annotation.get())            ? "loop"
                           : dynamic_cast<GlSmartSpline*>(annotation.get()) ? "smart"
                                                                            : "line";
        EXPECT_STREQ(kind, c.kind) << c.text;
        EXPECT_EQ(annotation->closed(), c.closed) << c.text;
        EXPECT_EQ(ContourAnnotation::isClosed(c.text), c.closed) << c.text;
        EXPECT_EQ(annotation->points(), points) << c.text;
    }
    // Unknown text gives a null pointer, so callers have to test the result before using it.
    EXPECT_FALSE(ContourAnnotation::create(points, "Star"));
    EXPECT_FALSE(ContourAnnotation::create(points, ""));
    EXPECT_FALSE(ContourAnnotation::typeTexts(true).contains("Closed Loop"));
    EXPECT_FALSE(ContourAnnotation::typeTexts(true).contains("Smart Spline"));
}

TEST(ContourAnnotation, TheCurveFollowsTheAnnotationsPointsExceptOnSmartSplines)
{
    Seg::Contour contour;
    contour.type = Seg::Contour::Type::ClosedPolyLine;
    // This point differs from the annotation's on purpose: a curve built from the contour's own
    // points would not match the expected outline.
    contour.points = {{9, 9, 0}};
    for (char const* text : {"Closed PolyLine", "Smart Spline"})
    {
        std::shared_ptr<GlPolyLine> const annotation = ContourAnnotation::create({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, text);
        Seg::Contour shape = contour;
        shape.points = annotation->points();
        ContourAnnotation::refreshCurve(*annotation, contour);
        // Both rounds pass a contour of type ClosedPolyLine, so the empty curve comes from the
        // annotation being a smart spline, not from the contour's type.
        EXPECT_EQ(annotation->curve(), std::string(text) == "Smart Spline" ? std::vector<Eigen::Vector3d>{} : shape.outline()) << text;
    }
}

TEST(ContourAnnotation, TypesFindTheirPlaceInTheListOfImagesAndOfVolumes)
{
    using Type = Seg::Contour::Type;
    for (Type type : {Type::ClosedPolyLine, Type::ClosedSpline, Type::ClosedLoop, Type::SmartSpline, Type::OpenSpline, Type::OpenPolyline})
    {
        QString const text = QString::fromStdString(Seg::Contour::typeToString(type));
        // The two flags run opposite ways: true asks typeTexts for the shorter volume list, but
        // tells typeIndex that an image is meant. The last argument is the length of the list.
        EXPECT_EQ(ContourAnnotation::typeTexts(false).at(ContourAnnotation::typeIndex(type, true, 6)), text);
        if (ContourAnnotation::typeTexts(true).contains(text))
        {
            EXPECT_EQ(ContourAnnotation::typeTexts(true).at(ContourAnnotation::typeIndex(type, false, 4)), text);
        }
    }
    // The index stays within a shorter list.
    EXPECT_EQ(ContourAnnotation::typeIndex(Type::OpenPolyline, true, 4), 3);
    // With an empty list the index is 0, not -1, so it is no valid position there.
    EXPECT_EQ(ContourAnnotation::typeIndex(Type::SmartSpline, false, 0), 0);
}
