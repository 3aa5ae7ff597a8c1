#pragma once

// Shared by the form's test programs: one QApplication per program, a profile in a temporary
// folder so no test reads or writes the real ~/.config/Velk, and a fresh document and form per
// test.

#include "ScriptedPrompts.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class FormTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_velkview";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        m_profileDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_profileDir->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_profileDir->path());
    }
    void TearDown() override {
        m_profileDir.reset();
        m_app.reset();
    }

  private:
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<QTemporaryDir> m_profileDir;
};

inline ::testing::Environment* const g_formEnvironment =
    ::testing::AddGlobalTestEnvironment(new FormTestEnvironment);

class FormTest : public ::testing::Test {
  protected:
    ScriptedPrompts prompts;
    std::unique_ptr<CVelkDoc> doc = std::make_unique<CVelkDoc>();
    std::unique_ptr<CVelkView> view;

    void SetUp() override {
        // Every test starts from a first start's profile.
        QSettings(QStringLiteral("Velk"), QStringLiteral("Velk")).clear();
        view = std::make_unique<CVelkView>(doc.get());
        view->OnInitialUpdate();
    }
    void TearDown() override { view.reset(); }

    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(view->Control(id)); }
};
