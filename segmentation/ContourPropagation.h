#pragma once

#include "sdk/seg/Contour.h"
#include "segmentation/PropagationDirection.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {

class Progress;

namespace Seg {
class ContoursStorageComponent;
}

/// Fills the frames between hand-drawn key frames of contour tracks (a label value with a contour name): the key
/// contour next to the focused frame is registered non-rigidly onto the focused frame's contour, and every frame in
/// between gets an automatic "Closed Spline" blended from the two, nearer frames looking more like their neighbour.
///
/// `check` looks at every track before `run` changes anything, so that a run that cannot complete changes nothing.
class ContourPropagation
{
public:
    enum class Scope
    {
        All,
        ActiveLabel,
        Selected
    };
    using Track = std::pair<int, std::string>;

    static constexpr int samplesPerContour = 100;
    static constexpr int controlPointsPerContour = 10;

    ContourPropagation(Seg::ContoursStorageComponent& store, int focus, PropagationDirection direction);

    /// (S, E): the nearest key frames of the track before and after the focused frame as the direction allows; a
    /// side without one is the focused frame itself.
    static std::pair<int, int> boundaries(Seg::ContoursStorageComponent const& store, int focus, PropagationDirection direction, int label,
                                          std::string const& name);

    /// The tracks of the focused frame's hand-drawn contours in the scope, sorted by label and name.
    void collectTracks(Scope scope, std::optional<int> activeLabel, std::string const& selectedName);
    std::vector<Track> const& tracks() const { return m_tracks; }
    /// The names of the collected tracks that have no key frame on the propagating side(s).
    std::vector<std::string> invalidTracks() const;
    /// The first reason why `run` could not complete, or none.
    std::optional<std::string> check() const;

    /// Propagates every valid track; `erase` is called with the automatic contours of a frame before they are
    /// replaced. Returns the frames that received contours (one entry per contour made). Throws what the
    /// registration throws.
    std::vector<int> run(Progress* progress, std::function<void(std::vector<Seg::Contour const*> const&, int)> const& erase);

    /// Points at equal steps of the parameter of the closed spline through a contour's points.
    static std::vector<Eigen::Vector3d> samples(Seg::Contour const& contour);

private:
    std::vector<Seg::Contour*> trackContours(Track const& track, int frame, Seg::Contour::CreationMode modes) const;
    std::vector<Eigen::Vector3d> deformedOnto(std::vector<Eigen::Vector3d> const& focusSamples, Seg::Contour const& key) const;
    void place(Track const& track, int frame, double weight, std::vector<Eigen::Vector3d> const& key, std::vector<Eigen::Vector3d> const& deformed,
               std::vector<int>& written);

    Seg::ContoursStorageComponent& m_store;
    int m_focus;
    PropagationDirection m_direction;
    std::vector<Track> m_tracks;
};

}    // namespace Ombrelix
