/*
 * Interpolates contour shapes between hand-drawn frames. collectTracks comes first, since
 * invalidTracks, check and run work on the tracks it stores, and check has to pass before run,
 * which relies on finding one contour of the track in the focus and key frames. For a track, run
 * gets the key frames from boundaries, clears old automatic contours between them, samples and
 * registers the focus and key shapes, and lets place blend and store a contour for each frame in
 * between.
 */
#include "segmentation/ContourPropagation.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/Spline.h"
#include "sdk/registration/DeformableIcpAlgorithm.h"
#include "sdk/registration/PointCloud.h"
#include "sdk/seg/ContoursStorageComponent.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace Ombrelix {

ContourPropagation::ContourPropagation(Seg::ContoursStorageComponent& store, int focus, PropagationDirection direction)
    : m_store(store), m_focus(focus), m_direction(direction)
{
}

// Manual contours of the track supply an ordered set of frames, and the neighbours of the focus in
// it are the result. With key frames 3, 10 and 20 and the focus at 10, both directions give (3,
// 20) and Forward gives (10, 20). A focus that is not a key frame itself gives (focus, focus),
// which callers read as nothing to propagate.
std::pair<int, int> ContourPropagation::boundaries(Seg::ContoursStorageComponent const& store, int focus, PropagationDirection direction, int label,
                                                   std::string const& name)
{
    std::set<int> keyFrames;
    for (auto const& [contour, index] : store.filterContours(Seg::Contour::Manual))
        if (contour->label == label && contour->name == name)
            keyFrames.insert(contour->frame);
    int end = focus;
    int start = focus;
    auto const at = keyFrames.find(focus);
    if (at != keyFrames.end())
    {
        if (direction != PropagationDirection::Backward && std::next(at) != keyFrames.end())
            end = *std::next(at);
        if (direction != PropagationDirection::Forward && at != keyFrames.begin())
            start = *std::prev(at);
    }
    return {start, end};
}

void ContourPropagation::collectTracks(Scope scope, std::optional<int> activeLabel, std::string const& selectedName)
{
    // The set drops duplicates, so two manual contours with the same label and name make one
    // track, and it gives the sorted order of m_tracks.
    std::set<Track> tracks;
    for (Seg::Contour const* contour : m_store.contours(m_focus))
    {
        if (contour->creationMode != Seg::Contour::Manual)
            continue;
        bool const labelMatches = activeLabel && contour->label == *activeLabel;
        if (scope == Scope::All || (scope == Scope::ActiveLabel && labelMatches) || (scope == Scope::Selected && labelMatches && contour->name == selectedName))
            tracks.emplace(contour->label, contour->name);
    }
    m_tracks.assign(tracks.begin(), tracks.end());
}

std::vector<std::string> ContourPropagation::invalidTracks() const
{
    std::vector<std::string> names;
    for (Track const& track : m_tracks)
        if (auto const [start, end] = boundaries(m_store, m_focus, m_direction, track.first, track.second); start == end)
            names.push_back(track.second);
    return names;
}

std::vector<Seg::Contour*> ContourPropagation::trackContours(Track const& track, int frame, Seg::Contour::CreationMode modes) const
{
    std::vector<Seg::Contour*> found;
    for (Seg::Contour* contour : m_store.contours(frame))
        if (contour->label == track.first && contour->name == track.second && (contour->creationMode & modes))
            found.push_back(contour);
    return found;
}

std::optional<std::string> ContourPropagation::check() const
{
    for (Track const& track : m_tracks)
    {
        auto const [start, end] = boundaries(m_store, m_focus, m_direction, track.first, track.second);
        // run skips such a track too, so it must not make the check fail.
        if (start == end)
            continue;
        // Contours of all modes are counted here because run looks them up the same way and takes
        // the first; a second one would make that choice ambiguous.
        if (trackContours(track, m_focus, Seg::Contour::AllModes).size() != 1)
            return "An error occurred during the propagation. A contour in the focus frame could not be found.";
        if (end > m_focus && trackContours(track, end, Seg::Contour::AllModes).size() != 1)
            return "An error occurred during the propagation. It could not find a contour in the forward boundary frame.";
        if (start < m_focus && trackContours(track, start, Seg::Contour::AllModes).size() != 1)
            return "An error occurred during the propagation. It could not find a contour in the backward boundary frame.";
        if (trackContours(track, m_focus, Seg::Contour::AllModes).front()->points.empty())
            return "An error occurred during the propagation. The contour in the focus frame has no points.";
    }
    return std::nullopt;
}

std::vector<Eigen::Vector3d> ContourPropagation::samples(Seg::Contour const& contour)
{
    return Seg::Spline(contour.points).getParametricUniformSamples(samplesPerContour);
}

// Moves the key contour's samples onto the focused contour and returns them in the key's order.
// place depends on that order, because it blends point i of the key with point i of this result.
std::vector<Eigen::Vector3d> ContourPropagation::deformedOnto(std::vector<Eigen::Vector3d> const& focusSamples, Seg::Contour const& key) const
{
    PointCloud const focusCloud(focusSamples, 0, 0, "");
    PointCloud boundaryCloud(samples(key), 0, 0, "");
    DeformableIcpAlgorithm icp(focusCloud, boundaryCloud);
    icp.estimateOutliers = false;
    icp.compute();
    if (icp.status() != Algorithm::Success)
        throw std::runtime_error("the contour shapes could not be registered");
    return boundaryCloud.points();
}

// A weight of 0 gives the key shape and 1 the key shape as deformed onto the focus. The blended
// samples are reduced to a spline with few control points before they are stored.
void ContourPropagation::place(Track const& track, int frame, double weight, std::vector<Eigen::Vector3d> const& key,
                               std::vector<Eigen::Vector3d> const& deformed, std::vector<int>& written)
{
    std::vector<Eigen::Vector3d> blended(key.size());
    for (std::size_t i = 0; i < key.size(); ++i)
        blended[i] = (1.0 - weight) * key[i] + weight * deformed[i];
    Seg::Contour contour;
    contour.creationMode = Seg::Contour::Automatic;
    contour.type = Seg::Contour::Type::ClosedSpline;
    contour.label = track.first;
    contour.frame = frame;
    contour.name = track.second;
    contour.points = Seg::Spline(blended).getApproximateClosedSpline(controlPointsPerContour, true).points();
    // Earlier automatic contours of the track make way first, so a repeated run does not pile them
    // up; manual contours stay.
    m_store.removeIf(frame, [&](Seg::Contour const& c) { return c.label == track.first && c.name == track.second && c.creationMode == Seg::Contour::Automatic; });
    m_store.add(contour);
    written.push_back(frame);
}

std::vector<int> ContourPropagation::run(Progress* progress, std::function<void(std::vector<Seg::Contour const*> const&, int)> const& erase)
{
    std::vector<int> written;
    Progress::Task task(progress, int(m_tracks.size()), "Propagating...");
    for (Track const& track : m_tracks)
    {
        task.incrementStep();
        auto const [start, end] = boundaries(m_store, m_focus, m_direction, track.first, track.second);
        Log::info("DrawContourAction", "Propagation boundaries are {} : {} for contour {}", start + 1, end + 1, track.second);
        if (start == end)
            continue;
        for (int frame = start + 1; frame < end; ++frame)
        {
            std::vector<Seg::Contour*> const replaced = trackContours(track, frame, Seg::Contour::Automatic);
            if (replaced.empty())
                continue;
            // The callback has to run before the removal, since it receives pointers to contours
            // that the next statement deletes from the store.
            erase(std::vector<Seg::Contour const*>(replaced.begin(), replaced.end()), frame);
            m_store.removeIf(frame, [&](Seg::Contour const& c) { return std::find(replaced.begin(), replaced.end(), &c) != replaced.end(); });
        }
        std::vector<Eigen::Vector3d> const focusSamples = samples(*trackContours(track, m_focus, Seg::Contour::AllModes).front());
        if (end > m_focus)
        {
            // The reference into the store is read only up to the registration; place changes the
            // store afterwards and works on the copied samples.
            Seg::Contour const& key = *trackContours(track, end, Seg::Contour::AllModes).front();
            std::vector<Eigen::Vector3d> const keySamples = samples(key);
            std::vector<Eigen::Vector3d> const deformed = deformedOnto(focusSamples, key);
            // The weight falls with distance from the focus: for focus 10 and end 14, frame 11
            // gets 3/4, frame 12 gets 1/2 and frame 13 gets 1/4. The key frames themselves are not
            // written.
            for (int k = m_focus + 1; k < end; ++k)
                place(track, k, double(end - k) / double(end - m_focus), keySamples, deformed, written);
        }
        if (start < m_focus)
        {
            Seg::Contour const& key = *trackContours(track, start, Seg::Contour::AllModes).front();
            std::vector<Eigen::Vector3d> const keySamples = samples(key);
            std::vector<Eigen::Vector3d> const deformed = deformedOnto(focusSamples, key);
            // Mirrored for the backward side: with start 6 and focus 10, frame 7 gets 1/4 and
            // frame 9 gets 3/4.
            for (int k = start + 1; k < m_focus; ++k)
                place(track, k, double(k - start) / double(m_focus - start), keySamples, deformed, written);
        }
    }
    return written;
}

}    // namespace Ombrelix
