#pragma once

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Parameter.h"
#include "sdk/image/DataList.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// Reads and writes OmbrelixFiles (".oxf"); registered as "IO.OmbrelixFileIo".
///
/// Made for an empty data list it reads every image set of the file at its location; made for a list of image sets
/// it writes them all into one file there, coded by the parameter "compressionMode" (0 stored, the default; 1 zstd;
/// 65 zstd after byte planes, for label maps). Failures set a non-zero status and log the reason in the category
/// "IO.OmbrelixFileIo"; a failed write leaves an existing file as it was.
class OmbrelixFileIoAlgorithm : public IoAlgorithm
{
public:
    explicit OmbrelixFileIoAlgorithm(DataList const& data = {});
    ~OmbrelixFileIoAlgorithm() override;

    /// Readers for an empty list, writers for a list that holds only image sets.
    static bool createCompatible(DataList const& data, Algorithm** out);

    void compute() override;
    OwningDataList takeOutput() override;
    std::vector<std::string> supportedFileExtensions() const override { return {"oxf"}; }

private:
    DataList m_input;
    OwningDataList m_output;
    Parameter<int> m_compressionMode{"compressionMode", 0};
};

}    // namespace Ombrelix
