#include "model/Experiments.h"

namespace Ombrelix {

Experiments::Experiments(Project const&) {}

void Experiments::configure(Properties const* group)
{
    m_records = group ? *group : Properties();
}

void Experiments::configuration(Properties* group) const
{
    if (group)
        group->copyFrom(m_records);
}

}    // namespace Ombrelix
