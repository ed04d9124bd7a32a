#pragma once

#include "sdk/core/Signal.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Data;
class GlObject;

/// The host's annotations (points placed by the user or a workspace): each a named graphics object, optionally
/// attached to a data item and to one of its frames. Annotations of a data item are drawn on its slices.
class AnnotationModel
{
public:
    struct Annotation
    {
        std::string name;
        std::unique_ptr<GlObject> object;
        /// The data item it belongs to; null for a global annotation.
        Data const* parent = nullptr;
        /// The frame of the parent it is attached to; -1 for none.
        int frame = -1;
    };

    AnnotationModel();
    ~AnnotationModel();
    AnnotationModel(AnnotationModel const&) = delete;
    AnnotationModel& operator=(AnnotationModel const&) = delete;

    Annotation* add(std::string name, std::unique_ptr<GlObject> object, Data const* parent, int frame);
    /// The annotations of `parent` (null: the global ones), in order; `recursive` is accepted for the host's
    /// signature and changes nothing, annotations not being nested here.
    std::vector<Annotation const*> getAnnotations(Data const* parent, bool recursive = true) const;
    /// The frame an annotation is attached to, -1 when none or when it is not one of this model.
    int getAttachedFrame(Annotation const* annotation) const;
    /// Removes the annotations of a data item (the host removes the item).
    void removeAnnotationsOf(Data const* parent);

    /// Emitted after annotations were added or removed.
    SignalImpl<false> changed;

private:
    std::vector<std::unique_ptr<Annotation>> m_annotations;
};

}    // namespace Ombrelix
