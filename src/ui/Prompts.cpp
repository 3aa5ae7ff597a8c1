// SPDX-License-Identifier: GPL-3.0-or-later
#include "Prompts.h"

#include "ExportPlotDlg.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

class QtPrompts final : public IPrompts {
  public:
    int MessageBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                   const QString& detail) override {
        QMessageBox box(parent);
        box.setWindowTitle(QStringLiteral("Velk"));
        box.setText(text);
        if (!detail.isEmpty()) {
            box.setInformativeText(detail);
        }
        switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Ok:
            return IDOK;
        default:
            return buttons == MsgButtons::YesNo ? IDNO : IDCANCEL;
        }
    }

    QString GetOpenFileName(QWidget* parent) override {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), {},
                                            QStringLiteral("All Files (*)"));
    }

    QString GetSaveFileName(QWidget* parent, const QString& suggested) override {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), suggested,
                                            QStringLiteral("All Files (*)"));
    }

    QString GetExportFileName(QWidget* parent, const QString& suggested) override {
        return QFileDialog::getSaveFileName(
            parent, QStringLiteral("Export plot"), suggested,
#if VELK_HAVE_SVG
            QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"));
#else
            QStringLiteral("PNG image (*.png);;PDF document (*.pdf)"));
#endif
    }

    std::optional<QSize> AskPlotSize(QWidget* parent, QSize suggested) override {
        CExportPlotDlg dlg(parent);
        dlg.SetPlotSize(suggested);
        if (dlg.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dlg.PlotSize();
    }

    std::optional<QString> AskText(QWidget* parent, const QString& question,
                                   const QString& initial) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, QStringLiteral("Velk"), question,
                                                   QLineEdit::Normal, initial, &ok);
        return ok ? std::optional<QString>(text) : std::nullopt;
    }
};

QtPrompts g_qtPrompts;
IPrompts* g_prompts = &g_qtPrompts;

} // namespace

IPrompts& Prompts() {
    return *g_prompts;
}

void SetPrompts(IPrompts* p) {
    g_prompts = p ? p : &g_qtPrompts;
}

int VelkMessageBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                   const QString& detail) {
    return Prompts().MessageBox(parent, text, buttons, icon, detail);
}
