/*
 * Turns the label pixels of each frame into contours in world coordinates. For each frame and
 * label value, compute builds a binary mask, lets OpenCV trace its borders with their nesting, and
 * stores each outer outline followed by the outlines of its holes. Both kinds pass through the
 * same simplification and pixel-to-world step, so they share type, frame and creation mode and
 * differ in label and name. The label map's pixels are only read; the results go into its contour
 * store.
 */
#include "sdk/seg/LabelMapToContoursAlgorithm.h"

#include "sdk/core/Progress.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>

namespace Ombrelix::Seg {

namespace {

std::vector<cv::Point> simplifiedOutline(std::vector<cv::Point> const& traced, bool simplify, int divisionFactor)
{
    if (!simplify || traced.size() < 4)
        return traced;
    // The tolerance is in pixels: the default factor 21 gives 21 / 40 = 0.525, and factors below 1
    // count as 1, giving 0.025. A result of fewer than three points encloses no area, so the
    // traced outline is kept instead.
    std::vector<cv::Point> simplified;
    cv::approxPolyDP(traced, simplified, std::max(1, divisionFactor) / 40.0, true);
    return simplified.size() >= 3 ? simplified : traced;
}

// The border of the hole itself: the pixels inside the hole's traced outline that do not carry the label.
std::vector<std::vector<cv::Point>> holeOutlines(cv::Mat const& region, std::vector<cv::Point> const& holeBorder)
{
    // OpenCV traces a hole along the label pixels around it, so the filled polygon covers those
    // too. Clearing the pixels of the mask leaves the hole's own pixels, whose outer border is
    // then traced.
    cv::Mat hole = cv::Mat::zeros(region.size(), CV_8UC1);
    cv::fillPoly(hole, std::vector<std::vector<cv::Point>>{holeBorder}, cv::Scalar(1));
    hole.setTo(0, region);
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(hole, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    return outlines;
}

}    // namespace

LabelMapToContoursAlgorithm::LabelMapToContoursAlgorithm(SharedImageSet* labelMap) : m_labelMap(labelMap)
{
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&firstFrame, &lastFrame, &labelValues, &labelNames, &traceHoles,
                                                                          &simplify, &fitSplines, &divisionFactor})
        registerParameter(parameter);
}

LabelMapToContoursAlgorithm::~LabelMapToContoursAlgorithm() = default;

void LabelMapToContoursAlgorithm::compute()
{
    if (!m_labelMap || m_labelMap->empty() || m_labelMap->mem(0)->type() != PixelType::UByte || m_labelMap->mem(0)->channels() != 1)
    {
        setStatus(InvalidInput);
        return;
    }
    // The range is cut to the existing frames: with 10 frames, 0 to 99 becomes 0 to 9. If nothing
    // remains, the loop is skipped and the run still succeeds.
    int const first = std::max(0, firstFrame.value());
    int const last = std::min(m_labelMap->size() - 1, lastFrame.value());
    ContoursStorageComponent& store = m_labelMap->components().getOrCreate<ContoursStorageComponent>();
    Progress::Task task(progress(), std::max(0, last - first + 1), "Generating contours...");
    Contour::Type const type = fitSplines ? Contour::Type::ClosedSpline : Contour::Type::ClosedPolyLine;

    for (int frame = first; frame <= last && !task.wasCanceled(); ++frame)
    {
        SharedImage const& image = *m_labelMap->get(frame);
        MemImage const& memory = *image.mem();
        // Wraps the frame's memory without copying it. The const_cast only satisfies the
        // constructor; the plane must not be written to.
        cv::Mat const plane(memory.height(), memory.width(), CV_8UC1, const_cast<void*>(memory.data()));
        // Counts regions per label value within this frame, so a value listed twice continues its
        // numbering.
        std::map<int, int> numbers;
        for (std::size_t l = 0; l < labelValues.value().size(); ++l)
        {
            int const value = labelValues.value()[l];
            if (value <= 0 || value > 255)
                continue;
            std::string const labelName = l < labelNames.value().size() ? labelNames.value()[l] : std::to_string(value);
            cv::Mat region;
            cv::compare(plane, cv::Scalar(value), region, cv::CMP_EQ);
            region /= 255;
            std::vector<std::vector<cv::Point>> traced;
            std::vector<cv::Vec4i> hierarchy;
            cv::findContours(region, traced, hierarchy, traceHoles ? cv::RETR_CCOMP : cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
            auto addContour = [&](std::vector<cv::Point> const& outline, int label, std::string name) {
                Contour contour;
                contour.creationMode = Contour::Manual;
                contour.type = type;
                contour.label = label;
                contour.frame = frame;
                contour.name = std::move(name);
                for (cv::Point const& p : simplifiedOutline(outline, simplify, divisionFactor))
                    contour.points.push_back(image.pixelToWorld(Eigen::Vector3d(p.x, p.y, 0)));
                store.add(contour);
            };
            for (std::size_t c = 0; c < traced.size(); ++c)
            {
                // An entry with a parent is a hole and is stored with its outer outline below.
                if (hierarchy[c][3] >= 0)
                    continue;
                std::string const name = labelName + " " + std::to_string(++numbers[value]);
                addContour(traced[c], value, name);
                int holeNumber = 0;
                // Element 2 is the first hole of this outline and element 0 the next hole beside
                // it; -1 ends the chain. Without traceHoles there are no children.
                for (int h = hierarchy[c][2]; h >= 0; h = hierarchy[std::size_t(h)][0])
                    for (auto const& holeOutline : holeOutlines(region, traced[std::size_t(h)]))
                        addContour(holeOutline, 0, name + " hole " + std::to_string(++holeNumber));
            }
        }
        task.incrementStep();
    }
    setStatus(Success);
}

}    // namespace Ombrelix::Seg
