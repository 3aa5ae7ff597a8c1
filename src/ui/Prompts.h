// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>

#include <optional>

class QWidget;

// Every message box and file dialog of the program goes through the current IPrompts, so that
// tests can answer them. The default shows real Qt dialogs captioned "Velk".
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Exclamation, Question, Error };
enum MsgResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class IPrompts {
  public:
    virtual ~IPrompts() = default;
    virtual int MessageBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                           const QString& detail) = 0;
    // An empty result means the operator cancelled.
    virtual QString GetOpenFileName(QWidget* parent) = 0;
    virtual QString GetSaveFileName(QWidget* parent, const QString& suggested) = 0;
    // The file of File > Export plot...: PNG, SVG or PDF, by its extension.
    virtual QString GetExportFileName(QWidget* parent, const QString& suggested) {
        return GetSaveFileName(parent, suggested);
    }
    // The exported picture's size in pixels; nothing when the operator cancelled.
    virtual std::optional<QSize> AskPlotSize(QWidget*, QSize suggested) { return suggested; }
    // A line of text, offered with initial; nothing when the operator cancelled.
    virtual std::optional<QString> AskText(QWidget*, const QString&, const QString& initial) {
        return initial;
    }
};

IPrompts& Prompts();
// Installs p as the current prompts; nullptr restores the Qt dialogs.
void SetPrompts(IPrompts* p);

// Shorthand for the common message box.
int VelkMessageBox(QWidget* parent, const QString& text, MsgButtons buttons = MsgButtons::Ok,
                   MsgIcon icon = MsgIcon::None, const QString& detail = {});
