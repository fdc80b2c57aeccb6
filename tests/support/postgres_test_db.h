// A database of its own for one test on the PostgreSQL cluster the tests started
// (tests/support/postgres-test-server); TEVA_TEST_POSTGRES_DIR names the cluster's directory.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pgtest {

// The cluster's maintenance URI, or "" when the tests run without a cluster.
inline std::string ClusterUri() {
    const char* dir = getenv("TEVA_TEST_POSTGRES_DIR");
    if (!dir || !*dir) return {};
    std::ifstream in(std::string(dir) + "/uri");
    std::string uri;
    std::getline(in, uri);
    return uri;
}

// Runs one statement on the database at uri; its rows (columns joined by a tab) go to rows.
inline bool Query(const std::string& uri, const std::string& sql, std::vector<std::string>* rows = nullptr) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) return false;
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return false;
    for (int r = 0; rows && r < PQntuples(result.get()); ++r) {
        std::string row;
        for (int c = 0; c < PQnfields(result.get()); ++c) row += (c ? "\t" : "") + std::string(PQgetvalue(result.get(), r, c));
        rows->push_back(row);
    }
    return true;
}

// Creates a fresh database; its URI, or "" without a cluster.
inline std::string CreateDatabase() {
    std::string cluster = ClusterUri();
    if (cluster.empty()) return {};
    static std::mt19937_64 random(std::random_device{}());
    std::string name = "tevatest_" + std::to_string(getpid()) + "_" + std::to_string(random() % 1000000000);
    if (!Query(cluster, "CREATE DATABASE " + name)) return {};
    return cluster.substr(0, cluster.rfind('/') + 1) + name;
}

inline void DropDatabase(const std::string& uri) {
    if (uri.empty()) return;
    Query(ClusterUri(), "DROP DATABASE IF EXISTS " + uri.substr(uri.rfind('/') + 1) + " WITH (FORCE)");
}

}  // namespace pgtest
