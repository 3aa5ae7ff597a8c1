// SPDX-License-Identifier: GPL-3.0-or-later
// A program of its own, so that no other test has loaded libpq before this one looks.
#include "Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace {

bool LibpqMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libpq.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Every start of the program loaded libpq and the TLS, Kerberos and LDAP libraries under it,
// about a tenth of the window's memory and a share of its start-up, though only a lab server's
// connection string needs it. Reading a profile without one must not load it; a connection
// string still goes through libpq's own parser.
TEST(LibpqLoadingTest, OnlyAConnectionStringLoadsLibpq) {
#ifdef __linux__
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    EXPECT_FALSE(LibpqMapped());
    StoreArchiveSettings(*OpenProfile(), {"", "Ann"});
    EXPECT_TRUE(LoadArchiveSettings(*OpenProfile()).serverConninfo.isEmpty());
    EXPECT_FALSE(LibpqMapped());

    const ConninfoCheck check = CheckConninfo(QStringLiteral("host=lab-db password=secret"));
    EXPECT_TRUE(check.error.isEmpty()) << check.error.toStdString();
    EXPECT_EQ(check.conninfo, QStringLiteral("host=lab-db"));
    EXPECT_TRUE(LibpqMapped());
#else
    GTEST_SKIP() << "reads the process's mappings from /proc";
#endif
}
