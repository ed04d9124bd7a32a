#pragma once
// A console reporter that also keeps the times of every run in seconds, so that a benchmark program can print the
// ratio of our code to its reference after the runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    struct Times
    {
        std::string name;
        double realSeconds;
        double cpuSeconds;
    };

    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs)
        {
            double const toSeconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Times times{run.benchmark_name(), run.GetAdjustedRealTime() * toSeconds, run.GetAdjustedCPUTime() * toSeconds};
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = times;
            m_runs.push_back(std::move(times));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// The real (or processor) time of the run of that name, else of the first run whose name starts with it; NaN
    /// when there is none.
    double seconds(std::string const& name, bool cpu = false) const
    {
        Times const* found = nullptr;
        for (Times const& times : m_runs)
            if (times.name == name)
                found = &times;
        for (auto times = m_runs.begin(); !found && times != m_runs.end(); ++times)
            if (times->name.rfind(name, 0) == 0)
                found = &*times;
        return found ? (cpu ? found->cpuSeconds : found->realSeconds) : std::nan("");
    }

    /// The median real time of the repetitions of a benchmark function; NaN when it was not repeated.
    double medianSeconds(std::string const& function) const
    {
        auto found = m_medians.find(function);
        return found == m_medians.end() ? std::nan("") : found->second.realSeconds;
    }

    std::vector<Times> const& runs() const { return m_runs; }

private:
    std::vector<Times> m_runs;
    std::map<std::string, Times> m_medians;
};
