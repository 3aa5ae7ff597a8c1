// SPDX-License-Identifier: GPL-3.0-or-later
#include "InChild.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Each case gets a profile of its own in a temporary folder, in the same format and under the
// same names as the real one.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    std::unique_ptr<QSettings> Profile() { return OpenProfile(); }

    QTemporaryDir m_dir;
};

void ExpectDefaults(const RunSettings& s) {
    EXPECT_EQ(s.m_head, 0);
    EXPECT_EQ(s.m_tauRange, 0);
    EXPECT_EQ(s.m_dRange, 0);
    EXPECT_EQ(s.m_dPercent, 33.3);
    EXPECT_EQ(s.m_comPort, 0);
    EXPECT_EQ(s.m_dThreshold, 1.0);
    EXPECT_EQ(s.m_tauThreshold, 1.0);
    EXPECT_EQ(s.m_t0, 1.0);
    EXPECT_EQ(s.m_t1, 0.0);
    EXPECT_EQ(s.m_t2, 0.0);
}

TEST_F(SettingsTest, FirstStartGivesTheDefaults) {
    ExpectDefaults(LoadRunSettings(*Profile()));
    EXPECT_EQ(LoadPortOverrides(*Profile()), (PortOverrides{}));
    EXPECT_TRUE(LoadRecentFiles(*Profile()).isEmpty());
}

TEST_F(SettingsTest, ProfileIsVelkConfInAVelkFolder) {
    const QString file = Profile()->fileName();
    EXPECT_EQ(QFileInfo(file).fileName(), "Velk.conf");
    EXPECT_EQ(QFileInfo(file).dir().dirName(), "Velk");
    // Where the platform's settings for these names are, not a folder of their own.
    EXPECT_EQ(file, QSettings(QStringLiteral("Velk"), QStringLiteral("Velk")).fileName());
}

// A FIFO in place of Velk.conf hung the start: reading it waits for a writer. The program runs
// on the defaults instead and leaves the FIFO as it is. In a child, so the old code fails here
// instead of hanging.
TEST_F(SettingsTest, FifoInPlaceOfTheProfileGivesTheDefaults) {
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Velk")));
    const QString path = m_dir.filePath(QStringLiteral("Velk/Velk.conf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_TRUE(TrueInChildInTime([this] {
        RunSettings changed;
        changed.m_t0 = 7.0;
        StoreRunSettings(*Profile(), changed);
        const RunSettings loaded = LoadRunSettings(*Profile());
        return loaded.m_t0 == RunSettings{}.m_t0 && loaded.m_head == 0;
    })) << "reading the profile hangs or does not give the defaults";
    EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
}

TEST_F(SettingsTest, StoresPlainIntegersInTableOrderWithTruncatedTenths) {
    RunSettings s;
    s.m_head = 2;
    s.m_tauRange = 1;
    s.m_dRange = 2;
    s.m_dPercent = 33.39;
    s.m_comPort = 2;
    s.m_dThreshold = 0.35; // trackbar position 7
    s.m_tauThreshold = 10.0;
    s.m_t0 = 2.55;
    s.m_t1 = 2.5;
    s.m_t2 = 100.0;
    StoreRunSettings(*Profile(), s);

    // Plain integers, the fractions cut toward zero, as a person opening the file sees them.
    auto profile = Profile();
    const std::pair<const char*, int> stored[] = {
        {"Head", 2},
        {"Tau", 1},
        {"D", 2},
        {"D percent", 333},
        {"COM port", 2},
        {"D threshold", 3},
        {"Tau threshold", 100},
        {"t0", 25},
        {"t1", 25},
        {"t2", 1000},
    };
    for (const auto& [key, value] : stored) {
        EXPECT_EQ(profile->value(QStringLiteral("Settings/") + key).toString(),
                  QString::number(value))
            << key;
    }

    const RunSettings back = LoadRunSettings(*Profile());
    EXPECT_EQ(back.m_head, 2);
    EXPECT_EQ(back.m_tauRange, 1);
    EXPECT_EQ(back.m_dRange, 2);
    EXPECT_EQ(back.m_dPercent, 33.3);
    EXPECT_EQ(back.m_comPort, 2);
    EXPECT_EQ(back.m_dThreshold, 0.3);
    EXPECT_EQ(back.m_tauThreshold, 10.0);
    EXPECT_EQ(back.m_t0, 2.5);
    EXPECT_EQ(back.m_t1, 2.5);
    EXPECT_EQ(back.m_t2, 100.0);
}

TEST_F(SettingsTest, OneDecimalValuesComeBackUnchanged) {
    auto profile = Profile();
    for (double v : {0.0, 0.1, 0.3, 0.7, 2.5, 3.7, 9.9, 33.3, 99.9, 100.0}) {
        RunSettings s;
        s.m_t0 = v;
        StoreRunSettings(*profile, s);
        const RunSettings back = LoadRunSettings(*profile);
        EXPECT_EQ(back.m_t0, v);
    }
}

// A damaged or hand-edited profile: each value the controls cannot produce falls back to its
// key's default, and the keys beside it still load.
TEST_F(SettingsTest, DamagedValuesFallBackToTheirDefault) {
    struct Case {
        const char* key;
        QVariant stored;
    };
    const Case cases[] = {
        {"Head", 3},
        {"Head", -1},
        {"Head", "ME-30"},
        {"Tau", 4294967295LL},
        {"D", 3},
        {"COM port", 8},
        {"COM port", -1},
        {"D percent", -1},
        {"D percent", 1001},
        {"D threshold", 101},
        {"Tau threshold", -5},
        {"t0", "abc"},
        {"t1", ""},
        {"t2", 2.5},
        {"t2", 99999999999LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        {
            auto profile = Profile();
            profile->clear();
            profile->setValue(QStringLiteral("Settings/Head"), 1);
            profile->setValue(QStringLiteral("Settings/") + c.key, c.stored);
        }
        const RunSettings s = LoadRunSettings(*Profile());
        if (QString(c.key) != "Head") {
            EXPECT_EQ(s.m_head, 1);
        }
        RunSettings expected;
        expected.m_head = QString(c.key) == "Head" ? 0 : 1;
        EXPECT_EQ(s.m_head, expected.m_head);
        EXPECT_EQ(s.m_tauRange, expected.m_tauRange);
        EXPECT_EQ(s.m_dRange, expected.m_dRange);
        EXPECT_EQ(s.m_dPercent, expected.m_dPercent);
        EXPECT_EQ(s.m_comPort, expected.m_comPort);
        EXPECT_EQ(s.m_dThreshold, expected.m_dThreshold);
        EXPECT_EQ(s.m_tauThreshold, expected.m_tauThreshold);
        EXPECT_EQ(s.m_t0, expected.m_t0);
        EXPECT_EQ(s.m_t1, expected.m_t1);
        EXPECT_EQ(s.m_t2, expected.m_t2);
    }
}

TEST_F(SettingsTest, BoundaryValuesOfTheControlsAreKept) {
    auto profile = Profile();
    profile->setValue("Settings/Head", 2);
    profile->setValue("Settings/COM port", 7);
    profile->setValue("Settings/D threshold", 0); // trackbar position 0
    profile->setValue("Settings/Tau threshold", 100);
    profile->setValue("Settings/D percent", 1000);
    const RunSettings s = LoadRunSettings(*profile);
    EXPECT_EQ(s.m_head, 2);
    EXPECT_EQ(s.m_comPort, 7);
    EXPECT_EQ(s.m_dThreshold, 0.0);
    EXPECT_EQ(s.m_tauThreshold, 10.0);
    EXPECT_EQ(s.m_dPercent, 100.0);
}

TEST_F(SettingsTest, UnstorableValueIsLeftOutNotWrapped) {
    // A rejected 1e300 typed into T1 sits in the member; storing must not turn it into a
    // random integer, and the next start loads the default.
    RunSettings s;
    s.m_t1 = 1e300;
    s.m_t2 = -2.5;
    StoreRunSettings(*Profile(), s);
    EXPECT_EQ(Profile()->value("Settings/t2").toInt(), -25);
    const RunSettings back = LoadRunSettings(*Profile());
    EXPECT_EQ(back.m_t1, 0.0);
    EXPECT_EQ(back.m_t2, 0.0);
}

TEST_F(SettingsTest, PortOverridesAndRecentFiles) {
    {
        auto profile = Profile();
        profile->setValue("Ports/COM1", "/dev/ttyUSB0");
        profile->setValue("Ports/COM8", " /dev/pts/7 ");
    }
    const auto ports = LoadPortOverrides(*Profile());
    EXPECT_EQ(ports[0], "/dev/ttyUSB0");
    EXPECT_EQ(ports[7], "/dev/pts/7");
    EXPECT_EQ(ports[3], "");

    StoreRecentFiles(*Profile(), {"/a", "/b", "/c"});
    EXPECT_EQ(LoadRecentFiles(*Profile()), QStringList({"/a", "/b", "/c"}));
    StoreRecentFiles(*Profile(), {"/d"});
    EXPECT_EQ(LoadRecentFiles(*Profile()), QStringList({"/d"}));
    EXPECT_FALSE(Profile()->contains("Recent File List/File2"));
}

// The lab server's connection string is read by libpq itself, so every form libpq accepts (quoted
// values, escapes, a postgresql:// address) loses its password, and what is kept is what libpq
// will connect by. A password left in a URI or behind odd quoting would have reached Velk.conf.
TEST(ConninfoTest, PasswordIsDroppedInEveryFormLibpqReads) {
    const struct {
        const char* typed;
        const char* kept;
        bool dropped;
    } cases[] = {
        {"host=lab-db dbname=velk user=ann", "user=ann dbname=velk host=lab-db", false},
        {"host=lab-db password=secret dbname=velk", "dbname=velk host=lab-db", true},
        {"host = lab-db  password = 'se cr\\'et' ", "host=lab-db", true},
        {"postgresql://ann:secret@lab-db:5433/velk?sslmode=require",
         "user=ann dbname=velk host=lab-db port=5433 sslmode=require", true},
        // The client key's passphrase is a password too.
        {"host=lab-db sslpassword=keysecret sslkey=/k.pem", "host=lab-db sslkey=/k.pem", true},
        {"postgresql://lab-db/velk?sslpassword=keysecret", "dbname=velk host=lab-db", true},
        {"application_name='Velk lab 2' host=lab-db", "host=lab-db application_name='Velk lab 2'",
         false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const ConninfoCheck check = CheckConninfo(QString::fromUtf8(c.typed));
        EXPECT_TRUE(check.error.isEmpty()) << check.error.toStdString();
        EXPECT_EQ(check.conninfo.toStdString(), c.kept);
        EXPECT_EQ(check.passwordDropped, c.dropped);
        // What is kept reads back as itself.
        EXPECT_EQ(CheckConninfo(check.conninfo).conninfo, check.conninfo);
    }
    // Text libpq cannot read keeps nothing, so no part of it is stored.
    for (const char* bad :
         {"host=lab-db bogus=1 password=secret", "host='unterminated", "postgresql://[::1"}) {
        SCOPED_TRACE(bad);
        const ConninfoCheck check = CheckConninfo(QString::fromUtf8(bad));
        EXPECT_FALSE(check.error.isEmpty());
        EXPECT_TRUE(check.conninfo.isEmpty());
        EXPECT_TRUE(ConninfoWithoutPassword(QString::fromUtf8(bad)).isEmpty());
    }
}

// Velk.conf must never hold a password in plain text, whether the program stores the string
// or the user wrote one into the file by hand.
TEST_F(SettingsTest, ArchiveServerIsStoredAndLoadedWithoutPassword) {
    StoreArchiveSettings(*Profile(),
                         {"host=lab-db password=secret sslpassword=keysecret dbname=velk", "Ann"});
    QFile file(Profile()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    EXPECT_FALSE(text.contains("sslpassword")) << text.toStdString();
    EXPECT_TRUE(text.contains("host=lab-db")) << text.toStdString();

    Profile()->setValue("Archive/Server", "postgresql://ann:hunter2@lab-db/velk");
    const ArchiveSettings back = LoadArchiveSettings(*Profile());
    EXPECT_EQ(back.serverConninfo, "user=ann dbname=velk host=lab-db");
    EXPECT_EQ(back.operatorName, "Ann");
}

// The units are a view the operator chose; a damaged or foreign entry shows SI rather than a
// wrong factor.
TEST_F(SettingsTest, UnitsComeBackAndUnknownOnesFallBackToSi) {
    EXPECT_TRUE(LoadUnits(*Profile()).IsSi());
    const UnitChoice chosen{ViscosityUnit::Centipoise, StressUnit::PoundPer100SquareFeet};
    StoreUnits(*Profile(), chosen);
    EXPECT_EQ(LoadUnits(*Profile()), chosen);
    EXPECT_EQ(Profile()->value("Units/Stress").toString(), "lb/100ft2");

    Profile()->setValue("Units/Viscosity", "poise");
    Profile()->setValue("Units/Stress", "dyn/cm²");
    const UnitChoice back = LoadUnits(*Profile());
    EXPECT_EQ(back.viscosity, ViscosityUnit::PascalSecond);
    EXPECT_EQ(back.stress, StressUnit::DynePerSquareCentimetre);
}

} // namespace
