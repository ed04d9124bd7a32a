/*
 * Draws anchored texts into a view and keeps, per view, the finished batch together with what it
 * was built from. `draw` first compares the view state and the layout's fingerprint with the kept
 * ones; on a match it reuses the batch, otherwise it places each text anew and fills the batch
 * again. Both paths take room in the view's shared layout, so labels drawn later see the same
 * boxes.
 */
#include "sdk/view/PlacedLabels.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/view/GlView.h"

namespace Ombrelix {

namespace {

/// More views than a display shows: the placements of views that went are dropped beyond it.
constexpr std::size_t maxPlacedViews = 8;

}    // namespace

struct PlacedLabels::Placed
{
    GL::ViewState view;
    // The layout's fingerprint before these texts were added; the same labels in front lead to the
    // same placement.
    std::uint64_t layoutBefore = 0;
    /// The room the texts took in the layout.
    std::vector<LabelLayout::Box> room;
    GL::TextBatch batch;
};

PlacedLabels::PlacedLabels() = default;

PlacedLabels::~PlacedLabels() = default;

PlacedLabels::PlacedLabels(PlacedLabels&&) noexcept = default;

PlacedLabels& PlacedLabels::operator=(PlacedLabels&&) noexcept = default;

void PlacedLabels::setLabels(std::vector<Label> labels)
{
    m_labels = std::move(labels);
    // Kept batches hold the old texts, and the comparison in `draw` does not look at the texts.
    m_placed.clear();
}

void PlacedLabels::draw(GlView const& view)
{
    auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
    if (!text || m_labels.empty())
        return;
    LabelLayout& layout = view.labels();
    auto found = m_placed.find(&view);
    if (found != m_placed.end() && found->second->view == view.viewState() &&
        found->second->layoutBefore == layout.fingerprint() && found->second->batch.filledBy(*text))
    {
        // The room is taken again even though nothing is placed, or labels drawn later could cover
        // these.
        layout.restore(found->second->room);
        text->draw(view.viewState(), found->second->batch);
        return;
    }
    if (found == m_placed.end())
    {
        if (m_placed.size() >= maxPlacedViews)
            m_placed.clear();
        found = m_placed.emplace(&view, std::make_unique<Placed>()).first;
    }
    Placed& placed = *found->second;
    placed.view = view.viewState();
    placed.layoutBefore = layout.fingerprint();
    // Boxes from this index on belong to these texts.
    std::size_t const firstBox = layout.count();
    GL::Font const font;
    std::vector<GL::PixelText> texts;
    texts.reserve(m_labels.size());
    for (Label const& label : m_labels)
    {
        Eigen::Vector3d const window = view.viewState().project(label.anchor);
        // An anchor outside the depth range is skipped before `place`, so it takes no room.
        if (window.z() < 0.0 || window.z() > 1.0)
            continue;
        // Names of annotations near each other stack instead of covering each other.
        texts.push_back({layout.place(window.head<2>(), text->textSize(label.text, font)), label.text, label.colour});
    }
    placed.room = layout.boxesFrom(firstBox);
    if (!text->fill(placed.batch, view.viewState(), texts, font))
    {
        // Without a filled batch the entry must go, so that the next draw builds it again.
        m_placed.erase(found);
        return;
    }
    text->draw(view.viewState(), placed.batch);
}

}    // namespace Ombrelix
