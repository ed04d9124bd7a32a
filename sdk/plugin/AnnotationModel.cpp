/*
 * Holds the annotations in one list and tells listeners when that list grows or shrinks. Each
 * annotation has its own allocation, so the pointers handed out stay valid while the list grows
 * and until that annotation is removed.
 */
#include "sdk/plugin/AnnotationModel.h"

#include "sdk/view/GlObject.h"

#include <algorithm>

namespace Ombrelix {

AnnotationModel::AnnotationModel() = default;

AnnotationModel::~AnnotationModel() = default;

AnnotationModel::Annotation* AnnotationModel::add(std::string name, std::unique_ptr<GlObject> object, Data const* parent, int frame)
{
    if (!object)
        return nullptr;
    m_annotations.push_back(std::make_unique<Annotation>(Annotation{std::move(name), std::move(object), parent, frame}));
    changed.emitSignal();
    return m_annotations.back().get();
}

std::vector<AnnotationModel::Annotation const*> AnnotationModel::getAnnotations(Data const* parent, bool) const
{
    std::vector<Annotation const*> result;
    for (auto const& annotation : m_annotations)
        if (annotation->parent == parent)
            result.push_back(annotation.get());
    return result;
}

int AnnotationModel::getAttachedFrame(Annotation const* annotation) const
{
    // The address is looked up before it is dereferenced, so a pointer to an annotation already
    // removed gives -1 instead of being read.
    bool const known = std::any_of(m_annotations.begin(), m_annotations.end(), [&](auto const& held) { return held.get() == annotation; });
    return known ? annotation->frame : -1;
}

void AnnotationModel::removeAnnotationsOf(Data const* parent)
{
    auto const before = m_annotations.size();
    m_annotations.erase(std::remove_if(m_annotations.begin(), m_annotations.end(), [&](auto const& held) { return held->parent == parent; }),
                        m_annotations.end());
    // Compares sizes so that removing a data item without annotations causes no needless redraw in
    // the listeners.
    if (m_annotations.size() != before)
        changed.emitSignal();
}

}    // namespace Ombrelix
