#pragma once
// The console reporter of the benchmarks, keeping the median (or the only) real
// time of each benchmark in seconds, for the summary lines a benchmark prints.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.function_name;
            if (median || !medians_.count(name)) seconds[name] = s;
            if (median) medians_[name] = true;
        }
    }

private:
    std::map<std::string, bool> medians_;
};
