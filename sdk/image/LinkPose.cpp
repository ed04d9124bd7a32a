/*
 * Turns a new pose of one image set into a change of pose and applies it to every frame of the
 * others. The change is measured against the pose last remembered for the moved set.
 */
#include "sdk/image/LinkPose.h"

#include "sdk/image/SharedImageSet.h"

#include <Eigen/LU>

namespace Ombrelix {

LinkPose::LinkPose(DataList const& data)
{
    for (SharedImageSet* set : data.getImages())
    {
        m_sets.push_back(set);
        m_poses.push_back(set->matrix(0));
    }
    for (std::size_t i = 0; i < m_sets.size(); ++i)
        m_sets[i]->matrixChanged.connect(this, [this, i](Data const*) { follow(i); });
}

LinkPose::~LinkPose() = default;

void LinkPose::follow(std::size_t moved)
{
    // The `setMatrix` calls below can lead back here; without the flag the sets would push each
    // other on.
    if (m_following)
        return;
    m_following = true;
    Eigen::Matrix4d const now = m_sets[moved]->matrix(0);
    // Multiplied from the left, so `change * old == now`: an x offset going from 10 to 15 shifts
    // the others by 5.
    Eigen::Matrix4d const change = now * m_poses[moved].inverse();
    m_poses[moved] = now;
    for (std::size_t i = 0; i < m_sets.size(); ++i)
    {
        if (i == moved)
            continue;
        for (int frame = 0; frame < m_sets[i]->size(); ++frame)
            m_sets[i]->setMatrix(change * m_sets[i]->matrix(frame), frame);
        m_poses[i] = m_sets[i]->matrix(0);
    }
    m_following = false;
}

}    // namespace Ombrelix
