#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/image/DataList.h"

#include <string>

namespace Ombrelix {

class Progress;

/// A unit of work over data: configured through its registered parameters, run once with `compute()`, judged by
/// `status()` and emptied of its results with `takeOutput()`.
///
/// Every concrete class also offers `static bool createCompatible(DataList const& data, Algorithm** out)`: whether
/// the data fits the algorithm and, when it does and `out` is not null, a new instance for the caller in `*out`.
/// Factories (`AlgorithmFactory::registerAlgorithm`) create algorithms through it.
class Algorithm : public Configurable
{
public:
    /// Outcomes of `compute()`; every value but `Success` is a failure.
    enum Status : int
    {
        Success = 0,
        Error = 1,
        /// The input data or file does not suit the algorithm (wrong type, wrong extension, unreadable content).
        InvalidInput = 2,
        /// A parameter that the computation needs is empty.
        MissingParameter = 3,
        /// `compute()` has not run yet.
        NotComputed = 10,
    };

    /// Who made the instance: the registered identifier, the display name and a copy of the data it was made for.
    class FactoryInfo
    {
    public:
        FactoryInfo() = default;
        FactoryInfo(std::string identifier, std::string name, DataList data)
            : m_identifier(std::move(identifier)), m_name(std::move(name)), m_data(std::move(data))
        {
        }

        std::string const& identifier() const { return m_identifier; }
        std::string const& name() const { return m_name; }
        DataList const& data() const { return m_data; }

    private:
        std::string m_identifier;
        std::string m_name;
        DataList m_data;
    };

    Algorithm();
    ~Algorithm() override;

    virtual void compute() = 0;
    /// Hands over the results of the last `compute()`; the algorithm holds none afterwards. Empty by default.
    virtual OwningDataList takeOutput();
    /// `NotComputed` until `compute()` has run, then its outcome.
    virtual int status() const { return m_status; }
    /// Where long computations report; may be null (the default).
    virtual void setProgress(Progress* progress) { m_progress = progress; }
    Progress* progress() const { return m_progress; }
    /// Whether the algorithm may live on when `data` (one of its inputs) is deleted.
    virtual bool survivesDataDeletion(Data const* data) const;
    /// Whether computing runs code that the algorithm's input or configuration brings (a script): such an algorithm
    /// runs only with the user's consent.
    virtual bool runsCode() const { return false; }

    FactoryInfo const& factoryInfo() const { return m_factoryInfo; }
    void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

protected:
    void setStatus(int status) { m_status = status; }

private:
    int m_status = NotComputed;
    Progress* m_progress = nullptr;
    FactoryInfo m_factoryInfo;
};

}    // namespace Ombrelix
