// vexa as command-line and GIS users expect it: progress, file names, signals, times,
// partial media, warnings and the common options.
#include "tests/vexa/vexa_test_util.h"

#include <regex>
#include <set>

namespace vexa_test {
namespace {

// A generated medium and its decoder configuration, registered in the sandbox.
void Generated(const Sandbox& box, const std::string& folder, const std::string& files, const std::string& minutes) {
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", folder, "--files", files, "--minutes", minutes}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", folder + "/config"}).code, 0);
}

// The percentages the bar showed, in the order drawn.
std::vector<int> BarPercents(const std::string& err) {
    std::vector<int> percents;
    static const std::regex kBar(R"(importing \[[#.]+\] +([0-9]+)%)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kBar); it != std::sregex_iterator(); ++it)
        percents.push_back(std::stoi((*it)[1]));
    return percents;
}

TEST(Progress, OneTaskFillsTheBarInSmallStepsAndDrawsTheEndOnce) {
    Sandbox box;
    Generated(box, "g", "1", "4");
    Result scan = box.Vexa({"scan", "g/medium", "--format", "csv"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    std::vector<std::string> rows = Lines(scan.out);
    ASSERT_GE(rows.size(), 2u);
    const std::string task = rows[1].substr(0, rows[1].find(','));
    Result r = box.Vexa({"import", "g/medium", "--task", task, "-o", "store.sqlite", "--progress"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<int> percents = BarPercents(r.err);
    std::set<int> distinct(percents.begin(), percents.end());
    EXPECT_GE(distinct.size(), 50u) << r.err;
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1) << r.err;
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
}

}  // namespace
}  // namespace vexa_test
