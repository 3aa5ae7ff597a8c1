// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A PostgreSQL server of the test's own: Debian's binaries, initdb in a temporary folder, a free
// port, the socket in that folder, password authentication. The server refuses to run as root,
// so under root (CI) it runs as nobody.
class CPgServer {
  public:
    static constexpr const char* kUser = "velk";
    static constexpr const char* kPassword = "s3cret-velk";

    ~CPgServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    bool Start(std::string& error) {
        const std::string bin = FindBin();
        if (bin.empty()) {
            error = "no PostgreSQL server binaries under /usr/lib/postgresql";
            return false;
        }
        char name[] = "/tmp/velk-pg-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            error = "no temporary folder";
            return false;
        }
        m_dir = name;
        m_bin = bin;
        m_port = FreePort();
        std::ofstream(m_dir + "/pw") << kPassword << "\n";
        if (geteuid() == 0) {
            m_asUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
            if (chown(m_dir.c_str(), 65534, 65534) != 0 ||
                chown((m_dir + "/pw").c_str(), 65534, 65534) != 0) {
                error = "cannot hand the folder to nobody";
                return false;
            }
        }
        if (!Shell(m_bin + "/initdb -D " + m_dir + "/data -U " + kUser + " --pwfile=" + m_dir +
                   "/pw -A scram-sha-256 -E UTF8 --locale=C --no-sync")) {
            error = "initdb failed, see " + m_dir + "/log";
            return false;
        }
        // The password file libpq reads; it must be private to the test's user.
        const std::string pass = m_dir + "/pgpass";
        std::ofstream(pass) << "127.0.0.1:" << m_port << ":*:" << kUser << ":" << kPassword << "\n";
        chmod(pass.c_str(), 0600);
        if (!Resume()) {
            error = "the server did not start, see " + m_dir + "/log";
            return false;
        }
        return true;
    }

    // pg_ctl waits until the server takes connections, or until it is gone.
    bool Resume() {
        return Shell(m_bin + "/pg_ctl -D " + m_dir + "/data -w -t 60 -o \"-p " +
                     std::to_string(m_port) + " -k " + m_dir +
                     " -c listen_addresses=127.0.0.1 -c fsync=off\" start");
    }
    bool Stop() {
        return m_dir.empty() || Shell(m_bin + "/pg_ctl -D " + m_dir + "/data -w -m fast stop");
    }

    // Stops (SIGSTOP) or wakes (SIGCONT) the server and every process of it, as a machine that
    // hangs or swaps: connections stay open and nothing answers.
    bool Signal(int signal) const {
        std::ifstream pidFile(m_dir + "/data/postmaster.pid");
        pid_t postmaster = 0;
        if (!(pidFile >> postmaster) || postmaster <= 0) {
            return false;
        }
        bool ok = ::kill(postmaster, signal) == 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) {
                continue;
            }
            // pid (comm) state ppid ...; comm may hold spaces and parentheses.
            const auto close = line.rfind(')');
            std::istringstream rest(close == std::string::npos ? "" : line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == postmaster) {
                ok = ::kill(std::stoi(entry.path().filename().string()), signal) == 0 && ok;
            }
        }
        return ok;
    }

    // A libpq connection string for dbname; the password comes from the password file.
    QString Conninfo(const std::string& dbname, const std::string& passfile = {}) const {
        return QString::fromStdString(
            "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + dbname +
            " user=" + kUser + " passfile=" + (passfile.empty() ? m_dir + "/pgpass" : passfile));
    }
    const std::string& Dir() const { return m_dir; }
    int Port() const { return m_port; }

    // A fresh database, so each test starts from an empty archive.
    bool CreateDatabase(const std::string& dbname) {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "velk-pg-admin");
            db.setConnectOptions(Conninfo("postgres"));
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(QString::fromStdString("CREATE DATABASE " + dbname));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("velk-pg-admin");
        return ok;
    }

  private:
    static std::string FindBin() {
        std::error_code ec;
        std::string best;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string bin = entry.path().string() + "/bin";
            if (std::filesystem::exists(bin + "/initdb") && bin > best) {
                best = bin;
            }
        }
        return best;
    }

    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
        close(s);
        return ntohs(addr.sin_port);
    }

    bool Shell(const std::string& command) const {
        // The server's user needs a working folder it may enter.
        const std::string line =
            "cd " + m_dir + " && " + m_asUser + command + " >>" + m_dir + "/log 2>&1";
        return std::system(line.c_str()) == 0;
    }

    std::string m_dir;
    std::string m_bin;
    std::string m_asUser;
    int m_port = 0;
};

// One server for a whole test program: initdb costs seconds, a database per test costs little.
// slot points at the server while the tests run.
class CPgEnvironment : public ::testing::Environment {
  public:
    explicit CPgEnvironment(CPgServer*& slot) : m_slot(slot) {}
    void SetUp() override {
        m_server = std::make_unique<CPgServer>();
        std::string error;
        ASSERT_TRUE(m_server->Start(error)) << error;
        m_slot = m_server.get();
    }
    void TearDown() override {
        m_slot = nullptr;
        m_server.reset();
    }

  private:
    CPgServer*& m_slot;
    std::unique_ptr<CPgServer> m_server;
};
