// A throwaway PostgreSQL cluster for the tests: Debian's initdb and pg_ctl run as the postgres user,
// listening only on a Unix socket in a temporary folder of its own, stopped and removed at the end.
// Every wait is bounded.
#pragma once

#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "hostapp/store/Database.h"
#include "tests/support/ChildProcess.h"

namespace kvx::test {

class PostgresCluster {
public:
    PostgresCluster() {
        bin_ = Binaries();
        if (bin_.empty()) {
            why_ = "no PostgreSQL server installed (scripts/deps.sh installs Debian's postgresql)";
            return;
        }
        // A short path: the socket's name must fit a sockaddr_un.
        std::string dir = "/tmp/kvxpg-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = dir;
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        if (!AsPostgres({"/bin/chown", "postgres", dir_.string()}, true) ||
            !AsPostgres({(bin_ / "initdb").string(), "-D", (dir_ / "data").string(), "-A", "trust", "-U", "postgres",
                         "--locale=C", "-E", "UTF8", "--no-sync"})) {
            why_ = "initdb failed";
            return;
        }
        const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + dir_.string() +
                                    "' -c fsync=off -c max_connections=40";
        if (!AsPostgres({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-o", options, "-l",
                         (dir_ / "log").string(), "-w", "-t", "60", "start"})) {
            why_ = "pg_ctl start failed";
            return;
        }
        started_ = true;
    }
    ~PostgresCluster() {
        if (started_)
            AsPostgres({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "-t", "60",
                        "stop"});
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    // A new empty database of the cluster, and its URI as libpq takes it.
    std::string NewDatabase(const std::string& name) const {
        auto admin = hostapp::store::OpenPostgres(Uri("postgres"));
        admin->Script("CREATE DATABASE " + name);
        return Uri(name);
    }
    std::string Uri(const std::string& db) const { return "postgresql://postgres@/" + db + "?host=" + dir_.string(); }

private:
    static std::filesystem::path Binaries() {
        glob_t found{};
        std::filesystem::path bin;
        if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
            bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path();
        ::globfree(&found);
        return bin;
    }
    // Runs a program as the postgres user (`plain`: as ourselves), bounded; whether it succeeded.
    static bool AsPostgres(std::vector<std::string> args, bool plain = false) {
        if (!plain) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        ChildProcess child({.args = std::move(args), .out = Stream::Null(), .err = Stream::Null()});
        return child.exitOrKill(std::chrono::seconds(90)) == 0;
    }

    std::filesystem::path bin_, dir_;
    bool started_ = false;
    std::string why_;
};

}  // namespace kvx::test
