#pragma once

#include "sdk/image/DataComponent.h"

#include <map>
#include <string>
#include <vector>

namespace Ombrelix::Dicom {

/// One DICOM image object, or one frame of a multi-frame object.
struct InstanceReference
{
    std::string sopClassUid;
    std::string sopInstanceUid;
    /// 1-based frame of a multi-frame object; 0 for a single-frame object or the object as a whole.
    int frameNumber = 0;

    bool operator==(InstanceReference const& other) const;
    bool operator!=(InstanceReference const& other) const { return !(*this == other); }
};

/// The DICOM objects that each frame of an image set was read from, one reference per slice in slice order, and
/// the frame of reference they share (segmentations of the image must use it too).
///
/// Persistent form: "frameOfReferenceUid", then one sub-group "frame" per frame, in order, with the lists
/// "sopClassUids", "sopInstanceUids" and "frameNumbers" (one entry per slice).
class SourceInfoComponent : public DataComponent<SourceInfoComponent>
{
public:
    SourceInfoComponent() = default;

    std::string id() const override { return "Dicom.SourceInfoComponent"; }

    /// Per frame of the image set, the slices' sources.
    std::vector<std::vector<InstanceReference>> const& frames() const { return m_frames; }
    void setFrames(std::vector<std::vector<InstanceReference>> frames) { m_frames = std::move(frames); }

    std::string const& frameOfReferenceUid() const { return m_frameOfReferenceUid; }
    void setFrameOfReferenceUid(std::string uid) { m_frameOfReferenceUid = std::move(uid); }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<std::vector<InstanceReference>> m_frames;
    std::string m_frameOfReferenceUid;
};

/// The DICOM series and objects that a derived image (a segmentation) refers to, by SeriesInstanceUID.
///
/// Persistent form: one sub-group "series" per series with "seriesInstanceUid" and the lists "sopClassUids",
/// "sopInstanceUids" and "frameNumbers".
class ReferencedInstancesComponent : public DataComponent<ReferencedInstancesComponent>
{
public:
    ReferencedInstancesComponent() = default;

    std::string id() const override { return "Dicom.ReferencedInstancesComponent"; }

    /// Adds the instances to those of the series (a series may be added several times; repeats are dropped).
    void addSeries(std::string const& seriesInstanceUid, std::vector<InstanceReference> const& instances);
    std::map<std::string, std::vector<InstanceReference>> const& series() const { return m_series; }

    /// Whether something is referenced and every referenced object is among `instances` (compared by SOP instance
    /// UID, and by SOP class UID where both sides name one; frame numbers are not compared).
    bool isReferencing(std::vector<InstanceReference> const& instances) const;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::map<std::string, std::vector<InstanceReference>> m_series;
};

}    // namespace Ombrelix::Dicom
