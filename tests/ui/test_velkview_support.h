// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the form's test programs (the shared test main gives them the application and a
// profile in a temporary folder): a fresh document and form per test, from a first start's profile.

#include "ScriptedPrompts.h"
#include "Settings.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QLineEdit>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

class FormTest : public ::testing::Test {
  protected:
    ScriptedPrompts prompts;
    std::unique_ptr<CVelkDoc> doc = std::make_unique<CVelkDoc>();
    std::unique_ptr<CVelkView> view;

    void SetUp() override {
        // Every test starts from a first start's profile. Through OpenProfile: on Windows the
        // profile is the run's own registry key, which QSettings("Velk", "Velk") is not.
        OpenProfile()->clear();
        view =
            std::make_unique<CVelkView>(doc.get(), g_serialPort, LoadRunSettings(*OpenProfile()));
        view->OnInitialUpdate();
    }
    void TearDown() override { view.reset(); }

    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(view->Control(id)); }
};
