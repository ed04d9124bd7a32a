/*
 * Carries labels or geometric annotations from the focused frame of an image sequence to other
 * frames by warping them with Demons registrations. compute checks the parameters, prepares the
 * reference and target sets and enters the label map or annotation branch, which supplies two
 * callbacks: one tells whether a frame has data, the other applies a warp to fill a frame.
 * propagate drives a Pass with them, backwards before forwards. Tracking registers image frames
 * with each other; interpolation registers two labelled label maps and scales the warp for the
 * frames between. The status carries cancellation and failure from one step to the next.
 */
#include "segmentation/DataSetPropagationAlgorithm.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/BakeDeformationAlgorithm.h"
#include "sdk/registration/DemonsRegistration.h"
#include "sdk/registration/GlDenseDeformation.h"

#include <string>
#include <variant>

namespace Ombrelix {

namespace {

constexpr char const* propagationCategory = "Dadoru.LabelMapPropagationActionAlgorithm";
constexpr char const* errorCategory = "Label Propagation";

// Leaves exactly one frame in the set, at focus 0. The registrations are built on pointers to the
// sets, so swapping the content this way lets the same registration object serve one frame after
// another.
void replaceFrame(SharedImageSet& set, std::shared_ptr<SharedImage> frame)
{
    set.clear();
    set.add(std::move(frame));
    set.setFocus(0);
}

/// Makes `set` the reference for `image`: a deep copy of it with `deformation` attached, or an identity warp.
void setReference(SharedImageSet& set, SharedImage const& image, std::shared_ptr<GlDenseDeformation> deformation)
{
    replaceFrame(set, std::shared_ptr<SharedImage>(image.clone()));
    setFrameDeformation(set, deformation ? std::move(deformation) : GlDenseDeformation::identityFor(*set.get(0)), 0);
}

void configureDemons(DemonsRegistration& registration, Properties const& parameters)
{
    // Without a "Demons" section the registration keeps the settings it has.
    if (Properties const* demons = parameters.subProperties("Demons"))
        registration.configure(demons);
}

}    // namespace

/// The state of one `propagate` call: the working sets, the progress task and the frames written.
class DataSetPropagationAlgorithm::Pass
{
public:
    Pass(DataSetPropagationAlgorithm& owner, SharedImageSet& reference, SharedImageSet& target, HasData const& hasData, Writer const& write)
        : m_owner(owner), m_reference(reference), m_target(target), m_hasData(hasData), m_write(write), m_frameCount(owner.m_image->size())
    {
        if (Progress* progress = owner.progress())
            m_task = progress->addTask(frameCount(), "Computing");
    }

    std::vector<std::size_t> written;

    // The step is -1 or +1. The combined mode runs just its interpolation here; propagate starts
    // the tracking that follows as a separate run.
    void run(PropagationAlgorithm algorithm, int start, int step)
    {
        switch (algorithm)
        {
        case PropagationAlgorithm::Tracking: track(start, step); break;
        case PropagationAlgorithm::Interpolation:
        case PropagationAlgorithm::InterpolationAndTracking: interpolate(start, step, algorithm); break;
        }
    }

private:
    int frameCount() const { return m_frameCount; }
    bool inside(int frame) const { return frame >= 0 && frame < frameCount(); }

    /// False when the user cancelled or the dataset went (the status is then 8).
    bool progressStep(int frame, int step)
    {
        // This comes before everything else so that nothing of a vanished dataset is touched. It
        // also applies when there is no progress task.
        if (m_owner.setsGone())
        {
            m_owner.setStatus(statusCancelled);
            return false;
        }
        if (!m_task)
            return true;
        // Progress grows in both directions: with 10 frames, frame 7 is step 7 going forwards and
        // step 2 going backwards.
        m_task->setCurrentStep(step > 0 ? frame : frameCount() - 1 - frame);
        // The progress dialog's event loop may let the window replace the dataset: nothing of it is touched again.
        if (!m_task->wasCanceled() && !m_owner.setsGone())
            return true;
        m_owner.setStatus(statusCancelled);
        return false;
    }

    // The frame is recorded whether or not the writer changed a voxel. The focus moves before the
    // signal, so listeners find the new frame focused, and propagate later reads that focus as the
    // start of the tracking that follows an interpolation.
    void recordWritten(GlDenseDeformation const& deformation, int from, int to)
    {
        m_write(deformation, from, to);
        written.push_back(std::size_t(to));
        m_owner.m_image->setFocus(to);
        m_owner.framePropagated.emitSignal();
    }

    bool isEndFrame(int frame, int step) const
    {
        return frame == (step > 0 ? m_owner.endFrameForwards.value() : m_owner.endFrameBackwards.value());
    }

    // Warps from the reference frame to ever further targets. From frame 5 going forwards, frame 6
    // is registered directly; for frame 7, chainStep registers 6 onto 7 and appends that step to
    // the warp from 5. The writer gets the warp from 5 both times, so labels are resampled once
    // from the reference and do not blur through repeated copying.
    void track(int start, int step)
    {
        SharedImageSet& image = *m_owner.m_image;
        int reference = start;
        // The frame that the warp attached to the reference reaches.
        int reached = start;
        setReference(m_reference, *image.get(reference), nullptr);
        PropagationMode const mode = m_owner.propagationMode;
        for (int frame = start + step; inside(frame); frame += step)
        {
            if (!progressStep(frame, step))
                return;
            if (m_hasData(std::size_t(frame)))
            {
                bool const sequenceEnd = frame == 0 || frame == frameCount() - 1;
                // Returning before the write keeps the labels of the frame that stops the run. A
                // labelled first or last frame of the sequence stops it in every mode, and the end
                // frame does so when it is labelled.
                if (mode == PropagationMode::UntilNextLabelled || sequenceEnd ||
                    (mode == PropagationMode::UntilEndFrame && isEndFrame(frame, step)))
                {
                    image.setFocus(frame);
                    return;
                }
                if (mode == PropagationMode::UpdateReference)
                {
                    // From here on the warp starts again as an identity on this frame, so later
                    // frames take their labels from it and not from the earlier reference.
                    setReference(m_reference, *image.get(frame), nullptr);
                    reference = reached = frame;
                }
            }
            replaceFrame(m_target, image.getShared(frame));
            // Right after a reference is set there is no earlier step to chain, so the pair is
            // registered directly. The same registration is the fallback when chainStep fails, and
            // it then starts with the warp that reached the previous frame still attached.
            if (reached == reference || !chainStep(reached))
                m_owner.m_registration->compute();
            reached = frame;
            auto deformation = std::static_pointer_cast<GlDenseDeformation>(frameDeformation(m_reference, 0));
            recordWritten(*deformation, reference, frame);
        }
    }

    /// Carries the reference's warp from the frame before the target on to the target: registers that frame onto the
    /// target and chains the step before the warp. Registering the reference itself onto a far target only sees what
    /// lies within the pyramid's reach of where the warp left it, and smoothing a large warp pulls it back, so a blob
    /// moving a good part of its size a frame is lost after a few frames; the steps between neighbouring frames stay
    /// small. False, the warp untouched, when the step could not be registered.
    bool chainStep(int previous)
    {
        replaceFrame(m_previous, m_owner.m_image->getShared(previous));
        // Any old warp is taken off, so the result describes this single step between neighbouring
        // frames.
        setFrameDeformation(m_previous, nullptr, 0);
        // Built once, at the first chained step, and reused: it points to m_target and m_previous,
        // whose frames are replaced before each compute.
        if (!m_step)
        {
            m_step = std::make_unique<DemonsRegistration>(&m_target, &m_previous);
            configureDemons(*m_step, m_owner.makeRegistrationParameters());
        }
        m_step->compute();
        auto const stepWarp = std::static_pointer_cast<GlDenseDeformation>(frameDeformation(m_previous, 0));
        std::shared_ptr<Deformation> const present = frameDeformation(m_reference, 0);
        // All three conditions are tested before the reference is changed, so the caller can still
        // register from the old warp after a failure.
        if (m_step->status() != Success || !stepWarp || !present)
            return false;
        setFrameDeformation(m_reference, GlDenseDeformation::chained(*stepWarp, *present), 0);
        return true;
    }

    /// The labelled frame an interpolation from `reference` goes to, or -1.
    int interpolationEnd(int reference, int step) const
    {
        // Scans away from the reference for labelled frames. With labels in 6 and 9 and the
        // reference at 2, UpdateReference and UntilNextLabelled give 6. UntilEndFrame gives 6 if
        // that is the end frame, and where no mode ends the scan early the furthest one, 9, is the
        // result.
        PropagationMode const mode = m_owner.propagationMode;
        int last = -1;
        for (int frame = reference + step; inside(frame); frame += step)
        {
            if (!m_hasData(std::size_t(frame)))
                continue;
            if (mode == PropagationMode::UpdateReference || mode == PropagationMode::UntilNextLabelled)
                return frame;
            if (mode == PropagationMode::UntilEndFrame && isEndFrame(frame, step))
                return frame;
            last = frame;
        }
        return last;
    }

    // Registers the label map of one labelled frame onto that of the next and gives the frames
    // between them a fraction of the warp. In the combined mode that fraction is the starting
    // point for a registration of the image frames.
    void interpolate(int start, int step, PropagationAlgorithm algorithm)
    {
        SharedImageSet& image = *m_owner.m_image;
        SharedImageSet& labels = *m_owner.m_labelMap;
        SharedImageSet labelTarget, labelReference;
        // Frame 0 is a placeholder for building the registration; the actual pair is put into the
        // sets before compute is called.
        replaceFrame(labelTarget, labels.getShared(0));
        replaceFrame(labelReference, std::shared_ptr<SharedImage>(labels.get(0)->clone()));
        DemonsRegistration registration(&labelTarget, &labelReference);
        Properties parameters = m_owner.makeRegistrationParameters();
        if (m_owner.m_registration)
            m_owner.m_registration->configuration(parameters.subProperties("Demons", true));
        configureDemons(registration, parameters);
        // These have to follow configureDemons, which loads the tracking values and would
        // otherwise replace the ones meant for interpolation.
        registration.numLevels = m_owner.numLevelsInterpolation.value();
        registration.minLevel = m_owner.minLevelInterpolation.value();
        registration.halfKernelSize = m_owner.halfKernelSizeInterpolation.value();
        registration.maxIterations = m_owner.maxIterationsInterpolation.value();
        registration.verbose = m_owner.verbose.value();

        PropagationMode const mode = m_owner.propagationMode;
        int reference = start;
        while (true)
        {
            if (!progressStep(reference, step))
                return;
            int const end = interpolationEnd(reference, step);
            // Neighbouring labelled frames leave nothing to fill, so the search moves on: from 4
            // with labels in 5 and 9, the reference becomes 5 and the gap from 5 to 9 is
            // interpolated, in UntilNextLabelled mode too.
            if (end == reference + step)
            {
                reference += step;
                continue;
            }
            if (end < 0)
            {
                Log::debug(propagationCategory, "No new frame labelled");
                return;
            }
            setReference(labelReference, *labels.get(reference), nullptr);
            replaceFrame(labelTarget, labels.getShared(end));
            Log::info(propagationCategory, "Running label interpolation between {} and {}...", reference, end);
            registration.compute();
            auto const full = std::static_pointer_cast<GlDenseDeformation>(frameDeformation(labelReference, 0));
            for (int frame = reference + step; frame != end && inside(frame); frame += step)
            {
                // scale changes the warp in place, so each frame needs its own copy of the full
                // one.
                std::shared_ptr<GlDenseDeformation> scaled(static_cast<GlDenseDeformation*>(full->clone().release()));
                // Between 4 and 8, frame 5 gets 0.25 and frame 7 gets 0.75 of the warp. Going
                // backwards both differences are negative and the fraction stays positive: from 8
                // to 4, frame 7 gets 0.25. The casts avoid integer division, which would give 0.
                scaled->scale(float(double(frame - reference) / double(end - reference)));
                if (algorithm == PropagationAlgorithm::InterpolationAndTracking)
                {
                    if (!progressStep(frame, step))
                        return;
                    // The image registration starts from the scaled label warp and refines it; the
                    // refined warp is read back from the reference set and replaces the scaled
                    // one.
                    setReference(m_reference, *image.get(reference), scaled);
                    replaceFrame(m_target, image.getShared(frame));
                    m_owner.m_registration->compute();
                    scaled = std::static_pointer_cast<GlDenseDeformation>(frameDeformation(m_reference, 0));
                }
                recordWritten(*scaled, reference, frame);
            }
            // These two modes fill a single gap; the others continue from the labelled frame just
            // reached.
            if (mode == PropagationMode::UntilNextLabelled || mode == PropagationMode::UntilEndFrame)
                return;
            reference = end;
        }
    }

    DataSetPropagationAlgorithm& m_owner;
    SharedImageSet& m_reference;
    SharedImageSet& m_target;
    HasData const& m_hasData;
    Writer const& m_write;
    // Kept: the loops ask for it after the dataset may have gone.
    int const m_frameCount;
    std::unique_ptr<Progress::Task> m_task;
    /// The frame before the target, and its registration onto the target.
    SharedImageSet m_previous;
    // Declared after m_previous, which it points to, so it is destroyed first.
    std::unique_ptr<DemonsRegistration> m_step;
};

DataSetPropagationAlgorithm::DataSetPropagationAlgorithm(DataSet* dataSet, std::vector<std::size_t> labelIndices,
                                                         std::array<bool, 256> const& locked, std::vector<std::uint8_t> labelValues)
    : m_labelIndices(std::move(labelIndices)), m_locked(locked), m_labelValues(std::move(labelValues))
{
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{
             &algorithm, &propagationDir, &propagationMode, &numLevels, &minLevel, &halfKernelSize, &maxIterations, &verbose,
             &numLevelsInterpolation, &minLevelInterpolation, &halfKernelSizeInterpolation, &maxIterationsInterpolation,
             &endFrameForwards, &endFrameBackwards})
        registerParameter(parameter);
    configureFromDataset(dataSet);
}

DataSetPropagationAlgorithm::~DataSetPropagationAlgorithm() = default;

// A label map takes precedence when the dataset has both kinds of data. A null dataset leaves no
// image, and compute then returns without doing anything.
void DataSetPropagationAlgorithm::configureFromDataset(DataSet* dataSet)
{
    m_dataSet = dataSet;
    m_image = dataSet ? dataSet->image.get() : nullptr;
    if (dataSet && dataSet->pixelwise())
        setDataKind(DataKind::LabelMap);
    else if (dataSet && dataSet->geometricAnnotations())
        setDataKind(DataKind::GeometricAnnotations);
}

bool DataSetPropagationAlgorithm::setDataKind(DataKind kind)
{
    bool const available = m_dataSet && (kind == DataKind::LabelMap ? m_dataSet->pixelwise() != nullptr
                                                                      : m_dataSet->geometricAnnotations() != nullptr);
    // A kind that the dataset lacks leaves the previous choice in place.
    if (!available)
        return false;
    m_kind = kind;
    m_hasLayer = true;
    return true;
}

bool DataSetPropagationAlgorithm::setsGone() const
{
    // m_labelMap is set for label map runs only, so an annotation run must not be judged by it.
    return !m_image || (m_kind == DataKind::LabelMap && !m_labelMap);
}

bool DataSetPropagationAlgorithm::parametersValid() const
{
    bool valid = true;
    // Each bad value is logged and the checks go on, so one call reports all of them.
    auto check = [&valid](char const* name, int value, int highest) {
        if (value >= 0 && value <= highest)
            return;
        Log::warn(propagationCategory, "The parameter {} has no value {}; nothing is propagated", name, value);
        valid = false;
    };
    check("algorithm", int(algorithm.value()), 2);
    check("propagationDir", int(propagationDir.value()), 2);
    check("propagationMode", int(propagationMode.value()), 3);
    // Interpolation registers label maps, which annotations do not have. The test waits for valid
    // values, so an out-of-range algorithm gets the range warning alone.
    if (valid && m_kind == DataKind::GeometricAnnotations && algorithm != PropagationAlgorithm::Tracking)
    {
        Log::warn(propagationCategory, "Label map interpolation cannot propagate geometric annotations");
        return false;
    }
    return valid;
}

Properties DataSetPropagationAlgorithm::makeRegistrationParameters() const
{
    Properties parameters("ImageRegistration");
    parameters.setParam("Mode", std::string("Demons"));
    parameters.setParam("verbose", false);
    Properties* demons = parameters.addSubProperties("Demons");
    demons->setParam("numLevels", numLevels.value());
    demons->setParam("minLevel", minLevel.value());
    demons->setParam("halfKernelSize", halfKernelSize.value());
    demons->setParam("maxIterations", maxIterations.value());
    demons->setParam("verbose", verbose.value());
    parameters.addSubProperties("SimilarityMeasureFactory")->setParam("mode", std::string("SAD"));
    return parameters;
}

// The status starts at -1 and turns to 0 at the end only if no step has set another value, so a
// cancellation or failure reported further down is kept. Early returns for a missing image, layer
// or label list leave it at -1; interpolation of annotations gives 1.
void DataSetPropagationAlgorithm::compute()
{
    setStatus(-1);
    m_propagatedFrames.clear();
    if (!m_image || m_image->empty() || !m_hasLayer)
        return;
    if (!parametersValid())
    {
        if (m_kind == DataKind::GeometricAnnotations && algorithm != PropagationAlgorithm::Tracking)
            setStatus(1);
        return;
    }
    SharedImageSet target, reference;
    // Both sets need a frame before the registration is built on them. The reference gets a clone,
    // so warps are not attached to the dataset's own frame.
    replaceFrame(target, m_image->getShared(0));
    replaceFrame(reference, std::shared_ptr<SharedImage>(m_image->get(0)->clone()));
    if (algorithm != PropagationAlgorithm::Interpolation)
    {
        m_registration = std::make_unique<DemonsRegistration>(&target, &reference);
        configureDemons(*m_registration, makeRegistrationParameters());
    }

    if (m_kind == DataKind::GeometricAnnotations)
        propagateAnnotations(&reference, &target);
    else
    {
        DataSet::PixelwiseData* layer = m_dataSet->pixelwise();
        if (!layer || !layer->labelMap || m_labelValues.empty())
            return;
        m_labelMap = layer->labelMap.get();
        propagateLabelMap(&reference, &target);
    }
    if (status() == -1)
        setStatus(0);
}

std::vector<std::size_t> DataSetPropagationAlgorithm::propagate(SharedImageSet* reference, SharedImageSet* target,
                                                                HasData const& hasData, Writer const& write, int startFrame)
{
    // The start frame is the source of the first warp, so without data there is nothing to carry
    // and the run ends with status 1.
    if (!hasData(std::size_t(startFrame)))
    {
        Log::error(errorCategory, "Starting Frame: {} has no data.", startFrame);
        setStatus(1);
        return {};
    }
    Pass pass(*this, *reference, *target, hasData, write);
    PropagationDirection const direction = propagationDir;
    // Both directions start from startFrame, although the focus has moved meanwhile, and share one
    // Pass, so the written frames are listed in order of work: from 5 in a sequence of 8, tracking
    // can give 4, 3, 2, 1, 0, 6, 7.
    for (int step : {-1, +1})
    {
        bool const wanted = step < 0 ? direction != PropagationDirection::Forward : direction != PropagationDirection::Backward;
        // A cancellation in the backward run also prevents the forward one.
        if (!wanted || status() == statusCancelled)
            continue;
        pass.run(algorithm, startFrame, step);
        // The status is tested before the focus is read, because after a cancellation the image
        // may be gone. The focus is on the last frame written, and tracking goes on from there.
        if (algorithm == PropagationAlgorithm::InterpolationAndTracking && status() != statusCancelled)
            pass.run(PropagationAlgorithm::Tracking, m_image->focus(), step);
    }
    return pass.written;
}

void DataSetPropagationAlgorithm::propagateLabelMap(SharedImageSet* reference, SharedImageSet* target)
{
    if (m_locked[0])
        Log::warn(propagationCategory, "Beware that the background is locked and it will not be overwritten");
    // A table by label value makes the test per voxel a single lookup; indices beyond the list of
    // values are ignored.
    std::array<bool, 256> selected{};
    for (std::size_t index : m_labelIndices)
        if (index < m_labelValues.size())
            selected[m_labelValues[index]] = true;
    // Background is not a label to carry, so a frame holding nothing else counts as unlabelled.
    selected[0] = false;

    auto* frameInfo = &m_labelMap->components().getOrCreate<FrameInfoDataComponent>();
    HasData hasData = [&](std::size_t frame) {
        // Frames without a record were labelled before frame records existed: they count as labelled by hand.
        if (frameInfo->frameType(frame) == FrameInfoDataComponent::Type::Propagated)
            return false;
        MemImage const* labels = m_labelMap->mem(int(frame));
        if (!labels || labels->elementCount() == 0)
            return false;
        auto const* voxels = static_cast<std::uint8_t const*>(labels->data());
        for (std::size_t i = 0; i < labels->elementCount(); ++i)
            if (selected[voxels[i]])
                return true;
        return false;
    };

    bool wrote = false;
    int updated = 0;
    DataSet::PixelwiseData* layer = m_dataSet->pixelwise();
    Writer write = [&](GlDenseDeformation const& deformation, int from, int to) {
        // Set before the early return below, so the error after the run is reported only if no
        // warp was produced at all.
        wrote = true;
        SharedImageSet single;
        single.add(m_labelMap->getShared(from));
        setFrameDeformation(single, deformation.clone(), 0);
        BakeDeformationAlgorithm bake(&single);
        // Label values are identifiers, so blending must not happen: averaging labels 1 and 3
        // would produce the unrelated label 2.
        bake.setNearestInterpolation(true);
        bake.compute();
        // The set shares its frame with the label map, so the temporary warp is removed once the
        // bake has used it.
        setFrameDeformation(single, nullptr, 0);
        auto output = bake.takeOutput().extractFirstImage();
        MemImage* destination = m_labelMap->mem(to);
        // The merge below uses one index for both images, so a result of another size is dropped.
        if (!output || !destination || output->mem()->elementCount() != destination->elementCount())
            return;
        auto const* warped = static_cast<std::uint8_t const*>(output->mem()->data());
        auto* voxels = static_cast<std::uint8_t*>(destination->data());
        bool changed = false;
        for (std::size_t i = 0; i < destination->elementCount(); ++i)
        {
            std::uint8_t const current = voxels[i];
            if (m_locked[current])
                continue;
            // With label 2 selected, a warped 2 replaces whatever is there, and a warped 0 clears
            // an old 2 but leaves a 5 alone. A warped 7 is not selected and keeps the current
            // voxel. Voxels whose current label is locked were skipped above.
            std::uint8_t const value = selected[warped[i]] ? warped[i] : (warped[i] == 0 && selected[current] ? 0 : current);
            changed = changed || value != current;
            voxels[i] = value;
        }
        // A frame whose voxels all kept their value is not marked dirty and does not advance the
        // timestamp, though it still counts as updated.
        if (changed)
        {
            m_labelMap->get(to)->setDirtyMem();
            layer->setHasData(std::size_t(to), true, false);
            layer->incrementDataTimestamp();
        }
        ++updated;
    };

    m_propagatedFrames = propagate(reference, target, hasData, write, m_image->focus());
    if (!wrote)
    {
        Log::error(errorCategory, "The selected labels cannot be propagated. They are either not in the focus frame or, if "
                                  "you are trying to interpolate, no frame with them was found in the chosen interpolation direction.");
        setStatus(statusNoPropagation);
    }
    else if (updated > 0)
        Log::info(propagationCategory, "Label propagation finished, updated {} frames.", updated);
}

void DataSetPropagationAlgorithm::propagateAnnotations(SharedImageSet* reference, SharedImageSet* target)
{
    DataSet::GeometricAnnotationData* layer = m_dataSet->geometricAnnotations();
    if (!layer)
        return;
    // Frames beyond the end of the flag list count as having no data.
    HasData hasData = [layer](std::size_t frame) { return frame < layer->hasData().size() && layer->hasData()[frame]; };
    Writer write = [&](GlDenseDeformation const& deformation, int from, int to) {
        // A copy, because the layer is changed below; it stays valid even if source and target are
        // the same frame.
        std::vector<GeometricAnnotation> const source = layer->data()[std::size_t(from)];
        SharedImage const& frame = *m_image->get(to);
        // Removing from the back keeps the remaining indices valid: three annotations go as 2, 1,
        // 0.
        for (std::size_t index = layer->data()[std::size_t(to)].size(); index-- > 0;)
            layer->remove(std::size_t(to), index);
        for (GeometricAnnotation const& annotation : source)
        {
            // Starts with the source geometry, so a kind that none of the branches below handles
            // is carried over unwarped.
            GeometricAnnotation mapped{annotation.type, annotation.geometry};
            if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
                mapped.geometry = deformation.transformPoint(*point);
            else if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
            {
                // Two opposite corners are warped and turned into pixels of the target frame, and
                // a new box is built from them there, so the result is still a box however the
                // warp bends the region between.
                Eigen::Vector3d const a = frame.worldToPixel(deformation.transformPoint(box->corner()));
                Eigen::Vector3d const b = frame.worldToPixel(deformation.transformPoint(box->oppositeCorner()));
                mapped.geometry = GridBox::fromPixels(frame, a, b);
            }
            else if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
                mapped.geometry = Geometry::LineSegment(deformation.transformPoint(line->start()), deformation.transformPoint(line->end()));
            layer->add(std::size_t(to), std::move(mapped));
        }
    };
    propagate(reference, target, hasData, write, m_image->focus());
}

}    // namespace Ombrelix
