#include "model/DescriptorIndex.h"

#include "model/DataDescriptor.h"

namespace Ombrelix {

DataDescriptor* DescriptorIndex::find(Descriptors const& descriptors, QString const& id)
{
    if (static_cast<std::size_t>(m_entries.size()) != descriptors.size())
        rebuild(descriptors);
    DataDescriptor* const found = m_entries.value(id, nullptr);
    // An identifier changed in place: look again from scratch.
    if (found && found->id != id)
    {
        rebuild(descriptors);
        return m_entries.value(id, nullptr);
    }
    return found;
}

void DescriptorIndex::add(DataDescriptor* descriptor)
{
    if (m_entries.contains(descriptor->id))
        return;
    m_entries.insert(descriptor->id, descriptor);
    descriptor->destroyed.connect(this, [this](DataDescriptor* gone) {
        auto const entry = m_entries.find(gone->id);
        if (entry != m_entries.end() && entry.value() == gone)
            m_entries.erase(entry);
    });
}

void DescriptorIndex::rebuild(Descriptors const& descriptors)
{
    disconnectAll();
    m_entries.clear();
    m_entries.reserve(static_cast<int>(descriptors.size()));
    // Backwards, so that of two equal identifiers the first one stays.
    for (auto it = descriptors.rbegin(); it != descriptors.rend(); ++it)
    {
        m_entries.remove((*it)->id);
        add(it->get());
    }
}

}    // namespace Ombrelix
