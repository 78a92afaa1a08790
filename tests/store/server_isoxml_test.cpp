// vexa export-isoxml of a server store, against the private server of this program
// (pg_server.h): the task data set is the one of the GeoPackage of the same imports, file
// for file and byte for byte (it holds no time of its writing).
#include <map>

#include "tests/store/pg_server.h"
#include "tests/vexa/vexa_test_util.h"

namespace {

namespace fs = std::filesystem;
using pgtest::Name;
using vexa_test::ReadAll;
using vexa_test::Result;
using vexa_test::Sandbox;

// The files of a task data set by name, with their bytes.
std::map<std::string, std::string> FilesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadAll(entry.path());
    return files;
}

TEST(ServerIsoxml, TheSetOfAServerStoreIsTheGeoPackages) {
    Sandbox box;
    box.Setup();
    const std::string store = Name("iso");
    // The samples, then a generated medium of its own attribute map, into both stores.
    for (const std::string& target : {store, std::string("g.gpkg")}) {
        Result r = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", target});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "2", "--minutes", "20", "--hz", "2"}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "gen/config"}).code, 0);
    // Under other names, so that its tasks' ids are not the samples'.
    fs::rename(box.Path("gen/medium/LOG0001.acf"), box.Path("gen/medium/LOG0011.acf"));
    fs::rename(box.Path("gen/medium/LOG0002.acf"), box.Path("gen/medium/LOG0012.acf"));
    for (const std::string& target : {store, std::string("g.gpkg")}) {
        Result r = box.Vexa({"import", "gen/medium", "-o", target});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    Result server = box.Vexa({"export-isoxml", store, "s"});
    ASSERT_EQ(server.code, 0) << server.err;
    Result file = box.Vexa({"export-isoxml", "g.gpkg", "g"});
    ASSERT_EQ(file.code, 0) << file.err;
    EXPECT_NE(server.err.find("exported 8 tasks, 3008 records of " + store + " to s/TASKDATA"), std::string::npos) << server.err;
    const auto served = FilesOf(box.Path("s/TASKDATA")), filed = FilesOf(box.Path("g/TASKDATA"));
    ASSERT_EQ(filed.size(), 17u);  // the set, and a header and a log per task
    EXPECT_EQ(served.size(), filed.size());
    for (const auto& [name, bytes] : filed) EXPECT_EQ(served.count(name) ? served.at(name) : "", bytes) << name;

    // The tasks chosen as in a GeoPackage: a batch, a task by number and one by id.
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"--batch", "2"}, std::vector<std::string>{"--task", "3", "--task", "T18_LOG0002_Fert Suedhang"}}) {
        SCOPED_TRACE(choice[1]);
        std::vector<std::string> s = {"export-isoxml", store, "s", "-O"}, g = {"export-isoxml", "g.gpkg", "g", "-O"};
        s.insert(s.end(), choice.begin(), choice.end());
        g.insert(g.end(), choice.begin(), choice.end());
        ASSERT_EQ(box.Vexa(s).code, 0);
        ASSERT_EQ(box.Vexa(g).code, 0);
        EXPECT_TRUE(FilesOf(box.Path("s/TASKDATA")) == FilesOf(box.Path("g/TASKDATA")));
    }
    Result missing = box.Vexa({"export-isoxml", store, "none", "--batch", "9"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "vexa: " + store + ": no batch 9 (see vexa batches)\n");
    EXPECT_FALSE(fs::exists(box.Path("none/TASKDATA")));
}

}  // namespace
