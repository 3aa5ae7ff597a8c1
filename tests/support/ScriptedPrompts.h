// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompts.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

// Answers the program's message boxes and file dialogs from queued replies and records every
// message it was asked, so a test sees exactly what the operator would have seen. Installed
// for its lifetime; the Qt dialogs come back when it goes.
struct AskedMessage {
    QString text;
    MsgButtons buttons;
    MsgIcon icon;
    QString detail;
};

class ScriptedPrompts final : public IPrompts {
  public:
    ScriptedPrompts() { SetPrompts(this); }
    ~ScriptedPrompts() override { SetPrompts(nullptr); }
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    // Replies to message boxes in order (IDYES, IDNO, IDCANCEL, IDOK). An OK-only box with no
    // reply queued is acknowledged; a question with none queued fails the test, since the
    // code under test asked something the test did not expect.
    std::deque<int> replies;
    // File names for the open and save dialogs in order; an empty name is a cancel.
    std::deque<QString> openNames;
    std::deque<QString> saveNames;
    // Sizes for the export's size question; nothing is a cancel. None queued takes the default.
    std::deque<std::optional<QSize>> plotSizes;

    // Runs while a message box is open, before it is answered: what an operator's program
    // goes on doing while a box waits (ticks, a clock moving on).
    std::function<void(const AskedMessage&)> whileOpen;

    // Answers to text questions in order; nothing is a cancel. A question with none queued
    // fails the test.
    std::deque<std::optional<QString>> texts;

    std::vector<AskedMessage> asked;
    std::vector<QString> saveSuggestions;
    int openDialogs = 0;

    int MessageBox(QWidget*, const QString& text, MsgButtons buttons, MsgIcon icon,
                   const QString& detail) override {
        asked.push_back({text, buttons, icon, detail});
        if (whileOpen) {
            whileOpen(asked.back());
        }
        if (!replies.empty()) {
            const int reply = replies.front();
            replies.pop_front();
            return reply;
        }
        if (buttons == MsgButtons::Ok) {
            return IDOK;
        }
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return buttons == MsgButtons::YesNo ? IDNO : IDCANCEL;
    }

    QString GetOpenFileName(QWidget*) override {
        ++openDialogs;
        if (openNames.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        }
        QString name = openNames.front();
        openNames.pop_front();
        return name;
    }

    QString GetSaveFileName(QWidget*, const QString& suggested) override {
        saveSuggestions.push_back(suggested);
        if (saveNames.empty()) {
            ADD_FAILURE() << "unexpected save dialog";
            return {};
        }
        QString name = saveNames.front();
        saveNames.pop_front();
        return name;
    }

    std::optional<QSize> AskPlotSize(QWidget*, QSize suggested) override {
        if (plotSizes.empty()) {
            return suggested;
        }
        std::optional<QSize> size = plotSizes.front();
        plotSizes.pop_front();
        return size;
    }

    std::optional<QString> AskText(QWidget*, const QString& question, const QString&) override {
        asked.push_back({question, MsgButtons::Ok, MsgIcon::Question, {}});
        if (texts.empty()) {
            ADD_FAILURE() << "unexpected text question: " << question.toStdString();
            return std::nullopt;
        }
        const bool given = texts.front().has_value();
        const QString text = given ? *texts.front() : QString();
        texts.pop_front();
        return given ? std::optional<QString>(text) : std::nullopt;
    }

    // Texts asked so far, for compact expectations.
    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const AskedMessage& m : asked) {
            texts.push_back(m.text);
        }
        return texts;
    }
};
