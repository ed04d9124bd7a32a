#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"

#include <Eigen/Core>

#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Keeps image sets moving together while it lives: when one of them is placed anew (`SharedImageSet::matrixChanged`),
/// every frame of the others takes the same change of pose, so their placement relative to each other stays. Items
/// of the list that are not image sets are ignored.
class LinkPose : public SignalReceiver
{
public:
    explicit LinkPose(DataList const& data);
    ~LinkPose() override;
    LinkPose(LinkPose const&) = delete;
    LinkPose& operator=(LinkPose const&) = delete;

private:
    void follow(std::size_t moved);

    std::vector<SharedImageSet*> m_sets;
    /// The pose of each set's first frame when last seen.
    std::vector<Eigen::Matrix4d> m_poses;
    bool m_following = false;
};

}    // namespace Ombrelix
