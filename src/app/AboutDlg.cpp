// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutDlg.h"

#include "DialogUnits.h"
#include "MainFrame.h"
#include "Prompts.h"
#include "VelkVersion.h"
#include "VelkView.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Velk"));
    setModal(true);

    auto* icon = new QLabel(this);
    const QRect iconRect = DialogUnitsToPixels(11, 17, 20, 20);
    icon->setGeometry(iconRect.x(), iconRect.y(), 32, 32);
    icon->setPixmap(VelkIcon("velk").pixmap(32, 32));

    // The texts were measured for a narrower font than desktops use: each line grows to its
    // whole text, and the OK button and the dialog's edge give way to the right.
    auto line = [this](const QString& text, const QRect& place) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        const QFontMetrics fm = label->fontMetrics();
        label->setGeometry(place.x(), place.y(),
                           std::max(place.width(), fm.horizontalAdvance(text) + 2),
                           std::max(place.height(), fm.height()));
        return label;
    };
    const QRect versionPlace = DialogUnitsToPixels(40, 10, 119, 8);
    const QRect noticePlace = DialogUnitsToPixels(40, 25, 119, 8);
    auto* version = line(QStringLiteral("Velk Version " VELK_VERSION), versionPlace);
    const int lineGap = noticePlace.top() - versionPlace.bottom();
    auto* notice = line(QStringLiteral("Flow curves from the lab rheometer."),
                        noticePlace.translated(0, std::max(0, version->geometry().bottom() +
                                                                  lineGap - noticePlace.top())));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    const QRect frame = DialogUnitsToPixels(0, 0, 235, 55);
    QRect okRect = DialogUnitsToPixels(178, 7, 50, 16);
    const int gap = okRect.left() - versionPlace.right();
    const int rightMargin = frame.right() - okRect.right();
    const int bottomMargin = frame.bottom() - noticePlace.bottom();
    const int textRight = std::max(version->geometry().right(), notice->geometry().right());
    okRect.moveLeft(std::max(okRect.left(), textRight + gap));
    okRect.setSize(okRect.size().expandedTo(QSize(TextButtonWidth(ok), ok->sizeHint().height())));
    ok->setGeometry(okRect);

    setFixedSize(std::max(frame.width(), okRect.right() + rightMargin + 1),
                 std::max(frame.height(), notice->geometry().bottom() + bottomMargin + 1));
}

int CAboutDlg::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
