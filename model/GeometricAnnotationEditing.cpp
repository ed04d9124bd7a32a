/*
 * Edits a dataset's geometric annotations, kept as one list per frame, along with the has-data
 * flags, the focus and the data timestamp. An edit changes the list before announcing it and
 * raises the timestamp last. Adding, changing or removing one annotation has its own signal, while
 * replacing or clearing lists emits dataChanged. Positions out of range are ignored without a
 * signal.
 */
#include "model/DataSet.h"

#include <algorithm>

namespace Ombrelix {

// One list per entry of frameHasData, so a frame index that fits one fits the other.
DataSet::GeometricAnnotationData::GeometricAnnotationData(DataSet* owner, DataDescriptor::GeometricAnnotationData* record)
    : TypeSpecificData(owner, record), annotations(frameHasData.size())
{
}

bool DataSet::GeometricAnnotationData::saveData(Progress* progress)
{
    return record->saveAnnotations(annotations, anyFrameHasData(), lockToken(), progress);
}

void DataSet::GeometricAnnotationData::setData(Annotations data, bool markEdited)
{
    // Data with too many frames is refused whole. Shorter data is padded: two lists for five
    // frames leave frames 2 to 4 empty.
    if (data.size() > annotations.size())
        return;
    data.resize(annotations.size());
    // The focus names a position in the old lists, which may not exist in the new ones.
    clearFocus();
    annotations = std::move(data);
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        setFlagDirectly(frame, !annotations[frame].empty());
    // Without markEdited the timestamp stays, so the new data does not count as an edit.
    if (!markEdited)
        return;
    hasDataChanged.emitSignal();
    dataChanged.emitSignal();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::setFrameData(unsigned long frame, std::vector<GeometricAnnotation> list)
{
    if (frame >= annotations.size())
        return;
    annotations[frame] = std::move(list);
    setFlagDirectly(frame, !annotations[frame].empty());
    hasDataChanged.emitSignal();
    dataChanged.emitSignal();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::add(unsigned long frame, GeometricAnnotation annotation)
{
    if (frame >= annotations.size())
        return;
    annotations[frame].push_back(std::move(annotation));
    setHasData(frame, true, false);
    annotationAdded.emitSignal(annotations[frame].back(), frame, annotations[frame].size() - 1);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::change(unsigned long frame, unsigned long index, GeometricAnnotation annotation)
{
    if (frame >= annotations.size() || index >= annotations[frame].size())
        return;
    annotations[frame][index] = std::move(annotation);
    annotationChanged.emitSignal(annotations[frame][index], frame, index);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::remove(unsigned long frame, unsigned long index)
{
    if (frame >= annotations.size() || index >= annotations[frame].size())
        return;
    // Removing the focused annotation drops the focus. Removing one before it moves the index
    // along, from 4 to 3 when 2 goes; the same annotation stays focused, so focusChanged is not
    // emitted.
    if (m_focus == FramePosition(frame, index))
    {
        m_focus.reset();
        focusChanged.emitSignal();
    }
    else if (m_focus && m_focus->first == frame && m_focus->second > index)
        --m_focus->second;
    // Copied because the signal passes the annotation on after the erase, with the index it used
    // to have.
    GeometricAnnotation removed = annotations[frame][index];
    annotations[frame].erase(annotations[frame].begin() + long(index));
    annotationRemoved.emitSignal(removed, frame, index);
    if (annotations[frame].empty())
        setHasData(frame, false, false);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::clear(unsigned long frame)
{
    if (frame >= annotations.size())
        return;
    annotations[frame].clear();
    setHasData(frame, false, false);
    dataChanged.emitSignal();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::clear()
{
    for (auto& list : annotations)
        list.clear();
    // Lowers all flags at once, so one hasDataChanged covers every frame.
    std::fill(frameHasData.begin(), frameHasData.end(), false);
    hasDataChanged.emitSignal();
    dataChanged.emitSignal();
    incrementDataTimestamp();
}

// True only when the focus moved; a position already focused and one that does not exist both give
// false.
bool DataSet::GeometricAnnotationData::setFocus(unsigned long frame, unsigned long index)
{
    if (m_focus == FramePosition(frame, index))
        return false;
    if (frame >= annotations.size() || index >= annotations[frame].size())
        return false;
    m_focus = FramePosition(frame, index);
    focusChanged.emitSignal();
    return true;
}

void DataSet::GeometricAnnotationData::clearFocus()
{
    if (!m_focus)
        return;
    m_focus.reset();
    focusChanged.emitSignal();
}

}    // namespace Ombrelix
