#pragma once
// Running vexa as a user does: a fresh folder per test, its own registry store, the
// command's exit code, standard output and standard error. The store is read back
// through the SQLite library, loaded at run time.

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexa_test {

namespace fs = std::filesystem;

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// The fields of a CSV line (quoted fields as RFC 4180 has them).
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

struct Result {
    int code = -1;
    std::string out, err;
};

// A clean folder with its own registry store; removed at the end.
class Sandbox {
public:
    Sandbox() {
        char pattern[] = "/tmp/vexa-test-XXXXXX";
        dir = mkdtemp(pattern);
        registry = dir / "registry";
    }
    ~Sandbox() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Runs a shell command line in the sandbox with the sandbox's registry and UTC.
    Result Shell(const std::string& command, const std::string& env = {}) const {
        Result r;
        fs::path out = dir / ".stdout", err = dir / ".stderr";
        std::string line = "cd ";
        line += Quote(dir.string());
        line += " && env KRYQEL_REGISTRY=";
        line += Quote(registry.string());
        line += " TZ=UTC ";
        line += env;
        line += ' ';
        line += command;
        line += " >";
        line += Quote(out.string());
        line += " 2>";
        line += Quote(err.string());
        line += " </dev/null";
        int status = std::system(line.c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }
    // Runs vexa with arguments (each quoted).
    Result Vexa(const std::vector<std::string>& args, const std::string& env = {}) const {
        std::string command = Quote(KRY_VEXA_PATH);
        for (const auto& a : args) (command += ' ') += Quote(a);
        return Shell(command, env);
    }
    // Registers the module and points the decoder configuration at the samples.
    void Setup() const {
        ASSERT_EQ(Vexa({"register", "--module", KRY_MODULE_PATH}).code, 0);
        ASSERT_EQ(Vexa({"config", "attribute-map", SamplesDir() + "/config"}).code, 0);
    }
    static std::string SamplesDir() { return std::string(KRY_SOURCE_DIR) + "/samples"; }
    fs::path Path(const std::string& name) const { return dir / name; }

    fs::path dir;
    fs::path registry;
};

// The files of the sandbox's folder but its own (the registry, the captured streams).
inline std::set<std::string> Names(const Sandbox& box) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(box.dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "registry" && name != "registry.lock" && name != ".stdout" && name != ".stderr") names.insert(name);
    }
    return names;
}

// A command prefix that holds what follows to one processor: the first this process may
// use (where vexa runs every stage on the one thread).
inline std::string OnOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int first = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    return "taskset -c " + std::to_string(first) + " ";
}

// Read-only queries on a store file.
class StoreReader {
public:
    explicit StoreReader(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~StoreReader() { sqlite3_close(db_); }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    bool Ok() const { return db_ != nullptr; }
    // The first column of every row, as text.
    std::vector<std::string> Column(const std::string& sql) const {
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"<error>"};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(stmt, 0);
            rows.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    std::int64_t Count(const std::string& sql) const {
        auto rows = Column(sql);
        return rows.size() == 1 ? std::atoll(rows[0].c_str()) : -1;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace vexa_test
