#pragma once

namespace Ombrelix::Dadoru {

/// Gives DICOMweb sources that bring no authorisation of their own (a project's always wins) a login of their own:
/// a shared provider whose dialog asks for a user name and password, kept in memory only.
void installDefaultDicomAuthorization();

}    // namespace Ombrelix::Dadoru
