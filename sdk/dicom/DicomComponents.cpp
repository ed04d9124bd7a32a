/*
 * Keeps track of which DICOM objects an image came from or refers to, and stores that in
 * Properties. Both components write their references through writeReferences() and read them back
 * through readReferences(), so they share one layout of three parallel lists. configuration()
 * writes the members out, and configure() rebuilds them in a local container before replacing the
 * old ones. addSeries() gathers references without repeats, and isReferencing() tests them against
 * a given set of objects.
 */
#include "sdk/dicom/DicomComponents.h"

#include <algorithm>
#include <unordered_map>

namespace Ombrelix::Dicom {

namespace {

// Entry i of each list describes reference i, so the three lists must grow together, empty UIDs
// included.
void writeReferences(Properties& group, std::vector<InstanceReference> const& references)
{
    std::vector<std::string> classes;
    std::vector<std::string> instances;
    std::vector<int> frames;
    for (InstanceReference const& reference : references)
    {
        classes.push_back(reference.sopClassUid);
        instances.push_back(reference.sopInstanceUid);
        frames.push_back(reference.frameNumber);
    }
    group.setParam("sopClassUids", classes);
    group.setParam("sopInstanceUids", instances);
    group.setParam("frameNumbers", frames);
}

/// The references of a group; lists of unequal length are cut to the shortest, a missing frame list means 0s.
std::vector<InstanceReference> readReferences(Properties const& group)
{
    std::vector<std::string> classes;
    std::vector<std::string> instances;
    std::vector<int> frames;
    group.param("sopClassUids", classes);
    group.param("sopInstanceUids", instances);
    group.param("frameNumbers", frames);
    // Three classes and two instances give two references; with a single frame number, the second
    // reference gets frame 0.
    std::vector<InstanceReference> references(std::min(classes.size(), instances.size()));
    for (std::size_t index = 0; index < references.size(); ++index)
        references[index] = {classes[index], instances[index], index < frames.size() ? frames[index] : 0};
    return references;
}

}    // namespace

bool InstanceReference::operator==(InstanceReference const& other) const
{
    return sopClassUid == other.sopClassUid && sopInstanceUid == other.sopInstanceUid && frameNumber == other.frameNumber;
}

void SourceInfoComponent::configure(Properties const* properties)
{
    // A null pointer leaves the component as it was, whereas properties without any "frame" group
    // empty it.
    if (!properties)
        return;
    std::vector<std::vector<InstanceReference>> frames;
    for (Properties const* group : properties->subProperties())
        if (group->name() == "frame")
            frames.push_back(readReferences(*group));
    m_frames = std::move(frames);
    // Cleared before the read, so that the UID of an earlier configuration does not survive when
    // the key is missing.
    m_frameOfReferenceUid.clear();
    properties->param("frameOfReferenceUid", m_frameOfReferenceUid);
}

void SourceInfoComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("frameOfReferenceUid", m_frameOfReferenceUid);
    for (auto const& frame : m_frames)
        writeReferences(*properties->addSubProperties("frame"), frame);
}

void ReferencedInstancesComponent::addSeries(std::string const& seriesInstanceUid, std::vector<InstanceReference> const& instances)
{
    // Creates the entry even when no instances are given, so the series is then listed without
    // references.
    auto& known = m_series[seriesInstanceUid];
    // The search also covers what this call has just added, so repeats within the argument are
    // dropped too. Equality includes the frame number: frames 1 and 2 of one object are two
    // references.
    for (InstanceReference const& instance : instances)
        if (std::find(known.begin(), known.end(), instance) == known.end())
            known.push_back(instance);
}

bool ReferencedInstancesComponent::isReferencing(std::vector<InstanceReference> const& instances) const
{
    std::unordered_map<std::string, std::string> classOfInstance;
    // emplace() keeps the first class seen for an instance UID, so the many frames of one object
    // take a single entry.
    for (InstanceReference const& instance : instances)
        classOfInstance.emplace(instance.sopInstanceUid, instance.sopClassUid);

    bool referencesSomething = false;
    for (auto const& [series, references] : m_series)
        for (InstanceReference const& reference : references)
        {
            auto const found = classOfInstance.find(reference.sopInstanceUid);
            if (found == classOfInstance.end())
                return false;
            // An empty class on either side is unknown rather than different, so the matching
            // instance UID is enough.
            if (!reference.sopClassUid.empty() && !found->second.empty() && reference.sopClassUid != found->second)
                return false;
            referencesSomething = true;
        }
    // Still false when there are no series, or just series without references, so that an empty
    // component matches no image.
    return referencesSomething;
}

void ReferencedInstancesComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    std::map<std::string, std::vector<InstanceReference>> series;
    for (Properties const* group : properties->subProperties())
    {
        std::string uid;
        // A group without a series UID is skipped; when two groups carry the same UID, the later
        // one replaces the earlier.
        if (group->name() == "series" && group->param("seriesInstanceUid", uid))
            series[uid] = readReferences(*group);
    }
    m_series = std::move(series);
}

void ReferencedInstancesComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (auto const& [uid, references] : m_series)
    {
        Properties* group = properties->addSubProperties("series");
        group->setParam("seriesInstanceUid", uid);
        writeReferences(*group, references);
    }
}

}    // namespace Ombrelix::Dicom
