// The private PostgreSQL cluster the test scripts start (scripts/pgcluster):
// where it is, the connection text that reaches it, and stopping and starting
// its server from a test. Tests that need it skip with the reason when it is
// not there.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef QZ_PG_ODBC_DRIVER
#define QZ_PG_ODBC_DRIVER ""
#endif
// The build names the state file its fixture writes and the script; the
// environment may name others.
#ifndef QZ_PG_STATE_FILE
#define QZ_PG_STATE_FILE ""
#endif
#ifndef QZ_PGCLUSTER_SCRIPT
#define QZ_PGCLUSTER_SCRIPT ""
#endif

namespace pgc {

inline const char *stateFile() {
    const char *e = getenv("QZ_PG_STATE");
    return e && *e ? e : QZ_PG_STATE_FILE;
}

// The cluster's directory (its socket directory too), or "" with why set.
inline std::string clusterDir(std::string *why) {
    const char *state = stateFile();
    if (!*state) {
        *why = "no cluster state file is named (QZ_PG_STATE)";
        return "";
    }
    std::ifstream in(state);
    std::string dir;
    if (!std::getline(in, dir) || dir.empty()) {
        *why = std::string("no cluster state in ") + state + ": run through ctest, whose fixture starts the cluster";
        return "";
    }
    if (dir == "missing") {
        *why = "the PostgreSQL server binaries are not installed (/usr/lib/postgresql/*/bin)";
        return "";
    }
    if (!*QZ_PG_ODBC_DRIVER) {
        *why = "the PostgreSQL ODBC driver (odbc-postgresql) was not found at build time";
        return "";
    }
    return dir;
}

inline std::string connText(const std::string &dir) {
    return std::string("DRIVER={") + QZ_PG_ODBC_DRIVER + "};Servername=" + dir +
           ";Port=5432;Database=postgres;UID=qz;PWD=unused";
}

// Runs scripts/pgcluster with down or up; true when it succeeded.
inline bool server(const char *what) {
    const char *script = getenv("QZ_PGCLUSTER");
    if (!script || !*script) script = QZ_PGCLUSTER_SCRIPT;
    const char *state = stateFile();
    if (!*script || !*state) return false;
    std::string cmd = std::string("'") + script + "' " + what + " '" + state + "'";
    return system(cmd.c_str()) == 0;
}

}  // namespace pgc

// Skips the test, with the reason, when there is no cluster; else sets dir.
#define PG_CLUSTER_OR_SKIP(dir)                     \
    do {                                            \
        std::string why_;                           \
        dir = pgc::clusterDir(&why_);               \
        if (dir.empty()) GTEST_SKIP() << why_;      \
    } while (0)
