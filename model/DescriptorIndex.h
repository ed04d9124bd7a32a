#pragma once

#include "sdk/core/Signal.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace Ombrelix {

class DataDescriptor;

/// Finds a project's descriptors by identifier without a search per look-up. The list it indexes is changed by
/// many hands, so the index checks itself: a descriptor leaves it when it is destroyed, and a look-up rebuilds it
/// whenever the list's length differs from the number of entries.
class DescriptorIndex : public SignalReceiver
{
public:
    using Descriptors = std::vector<std::unique_ptr<DataDescriptor>>;

    /// The first descriptor of `descriptors` with that identifier, or null.
    DataDescriptor* find(Descriptors const& descriptors, QString const& id);
    /// Records a descriptor just appended to the indexed list.
    void add(DataDescriptor* descriptor);

private:
    void rebuild(Descriptors const& descriptors);

    QHash<QString, DataDescriptor*> m_entries;
};

}    // namespace Ombrelix
