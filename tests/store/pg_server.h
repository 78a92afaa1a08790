#pragma once
// The private PostgreSQL server with PostGIS of the server store's tests: started by
// scripts/pg_test_server.sh in a temporary folder when the test program begins, stopped
// at its end. A server that does not start fails every test that asks for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pgtest {

namespace fs = std::filesystem;

// The output of a command, and whether it succeeded.
inline bool Shell(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
    return pclose(p) == 0;
}

class PgServer : public ::testing::Environment {
public:
    void SetUp() override {
        char name[] = "/tmp/vexa-pg-XXXXXX";
        if (!mkdtemp(name)) FAIL() << "no temporary folder";
        dir_ = name;
        std::string out;
        started_ = Shell("bash " KRY_SOURCE_DIR "/scripts/pg_test_server.sh start " + dir_ + " " + std::to_string(getpid()) +
                           " 2>&1",
                       out);
        if (!started_) {
            error_ = out;
            return;
        }
        socket_ = dir_;
    }
    void TearDown() override {
        std::string out;
        if (started_ && !Shell("bash " KRY_SOURCE_DIR "/scripts/pg_test_server.sh stop " + dir_ + " 2>&1", out))
            ADD_FAILURE() << "the test server did not stop: " << out;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static inline PgServer* instance = nullptr;
    bool started_ = false;
    std::string dir_, socket_, error_;
};

// The socket folder of the private server (a test fails when it did not start).
inline std::string Socket() {
    const PgServer* s = PgServer::instance;
    if (!s || !s->started_) ADD_FAILURE() << "the private PostgreSQL server did not start:\n" << (s ? s->error_ : "");
    return s ? s->socket_ : std::string();
}

// A store name in a schema of the test's own.
inline std::string Name(const std::string& schema) {
    return "postgresql://postgres@/vexa_test?host=" + Socket() + "&schema=" + schema;
}

}  // namespace pgtest
