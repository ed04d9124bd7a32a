/*
 * Makes two label-map algorithms available to workspaces by name. Small subclasses add what the
 * factory needs: a test whether the given data fits, which can also create the algorithm, and for
 * value replacement the reading of its parameters. Registration hands both to one factory and that
 * factory to the global registry.
 */
#include "sdk/seg/SegAlgorithmRegistration.h"

#include "sdk/algorithm/AlgorithmFactory.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/BasicImageProcessing.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include <mutex>
#include <stdexcept>

namespace Ombrelix::Seg {

namespace {

// Null unless the list holds exactly one entry and that entry is an image set.
SharedImageSet* onlyImageSet(DataList const& data)
{
    return data.size() == 1 ? dynamic_cast<SharedImageSet*>(data[0]) : nullptr;
}

class WorkspaceBasicImageProcessing final : public BasicImageProcessing
{
public:
    using BasicImageProcessing::BasicImageProcessing;

    // Answers whether the data fits and creates the algorithm only if `out` is given, so a null
    // `out` makes it a mere test. The caller receives a raw pointer from new and has to own it;
    // `*out` stays untouched when the data does not fit.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        SharedImageSet* input = onlyImageSet(data);
        if (input && out)
            *out = new WorkspaceBasicImageProcessing(input);
        return input != nullptr;
    }
};

class WorkspaceReplaceValues final : public ReplaceValuesAlgorithm
{
public:
    using ReplaceValuesAlgorithm::ReplaceValuesAlgorithm;

    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        SharedImageSet* input = onlyImageSet(data);
        if (input && out)
            *out = new WorkspaceReplaceValues(input);
        return input != nullptr;
    }

    void configure(Properties const* properties) override
    {
        std::vector<int> oldValues;
        std::vector<int> newValues;
        if (!properties || !properties->param("oldValues", oldValues) || !properties->param("newValues", newValues))
            throw std::runtime_error("ReplaceValues needs the int lists 'oldValues' and 'newValues'");
        // Both lists are converted before either is stored, so a value out of range throws and
        // leaves the earlier pairs in place. Different lengths pass here and are refused by
        // compute().
        setReplaceValues(values(oldValues), values(newValues));
    }

private:
    static std::vector<std::uint16_t> values(std::vector<int> const& numbers)
    {
        std::vector<std::uint16_t> result;
        for (int number : numbers)
        {
            // Checked before the cast, which would wrap silently: 70000 would become 4464.
            if (number < 0 || number > 65535)
                throw std::runtime_error("ReplaceValues takes values from 0 to 65535");
            result.push_back(std::uint16_t(number));
        }
        return result;
    }
};

}    // namespace

void registerSegAlgorithms()
{
    // Concurrent first calls wait here until one of them has finished the registration.
    static std::once_flag once;
    std::call_once(once, [] {
        auto factory = std::make_unique<AlgorithmFactory>("Seg");
        factory->registerAlgorithm<WorkspaceBasicImageProcessing>("BasicImageProcessing", "Segmentation;Basic Image Processing");
        factory->registerAlgorithm<WorkspaceReplaceValues>("ReplaceValues", "Segmentation;Replace Values");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(factory));
    });
}

}    // namespace Ombrelix::Seg
