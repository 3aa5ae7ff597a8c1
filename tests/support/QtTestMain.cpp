// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every test program that needs Qt: one application object for the whole program,
// made before the first test and destroyed after the last, headless, and with the profile in a
// temporary folder so no test reads or writes the real ~/.config/Velk.

#include "ProcessStart.h"

#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>

#include <utility>

#include <gtest/gtest.h>

// fontconfig keeps a cache it never frees once a font has been looked up; not ours to mend.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    // As the programs start, so that their threads end as they do there.
    PrepareProcess();
    // Test discovery runs the program without the test environment, and so without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef _WIN32
    // The offscreen platform on Windows reads fonts from one folder only, and wine does not
    // pass Qt's own variables on; scripts/test-windows.sh names the native tests' DejaVu.
    if (!qEnvironmentVariableIsEmpty("VELK_TEST_FONTDIR")) {
        qputenv("QT_QPA_FONTDIR", qgetenv("VELK_TEST_FONTDIR"));
    }
#endif
    QApplication app(argc, argv);
#ifdef _WIN32
    // There no fontconfig says which family "Sans Serif", the offscreen platform's font, is: Qt
    // took the folder's first (a mathematics face, wider than DejaVu Sans), and the forms
    // measured 10 px wider than on Linux.
    if (!qEnvironmentVariableIsEmpty("VELK_TEST_FONTDIR")) {
        QFont::insertSubstitution(QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans"));
    }
#endif
    QTemporaryDir profileDir;
    if (!profileDir.isValid()) {
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profileDir.path());
#ifdef _WIN32
    // There the profile is a registry key, which setPath does not move; a key of this run's
    // own keeps the runs before it, and the user's settings, out of the tests.
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Velk\\Test-%1")
                            .arg(QCoreApplication::applicationPid());
    qputenv("VELK_PROFILE_KEY", key.toUtf8());
    struct RemoveKey {
        QString key;
        ~RemoveKey() { QSettings(key, QSettings::NativeFormat).remove(QString()); }
    } removeKey{key};
#endif
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    // On Linux a fixture's setPath to a fresh folder gives its cases an empty profile; the key
    // outlives that, so it is emptied before every case instead.
    struct EmptyProfile : ::testing::EmptyTestEventListener {
        QString key;
        explicit EmptyProfile(QString k) : key(std::move(k)) {}
        void OnTestStart(const ::testing::TestInfo&) override {
            QSettings(key, QSettings::NativeFormat).remove(QString());
        }
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptyProfile(key));
#endif
    return RUN_ALL_TESTS();
}
