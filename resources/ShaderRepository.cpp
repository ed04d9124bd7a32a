#include "sdk/core/SealedRepository.h"

namespace Ombrelix {

namespace SealedResources {
Resource::SealedResource InteractiveDeformationShader();
}

namespace {

/// The application's GL shader, kept in the library enciphered and served to the platform's program loading by name.
class QuorbelShaders : public Resource::SealedRepository
{
public:
    QuorbelShaders()
        : SealedRepository("QuorbelShaders", "InteractiveDeformation.gl", SealedResources::InteractiveDeformationShader(), false)
    {
        Resource::addRepository(this);
    }
};

// Registered while the library is loaded; the base class unregisters it when the library unloads.
QuorbelShaders const repository;

}    // namespace

}    // namespace Ombrelix
