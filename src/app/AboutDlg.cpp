#include "AboutDlg.h"

#include "Prompts.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// The dialog's layout is kept in dialog units; these factors turn them into pixels for the
// usual desktop font.
QRect Du(int x, int y, int w, int h) {
    return QRect(int(x * 1.5), int(y * 1.625), int(w * 1.5), int(h * 1.625));
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Velk"));
    setModal(true);
    const QRect frame = Du(0, 0, 235, 55);
    setFixedSize(frame.size());

    auto* icon = new QLabel(this);
    const QRect iconRect = Du(11, 17, 20, 20);
    icon->setGeometry(iconRect.x(), iconRect.y(), 32, 32);
    icon->setPixmap(QIcon(QStringLiteral(":/velk/velk.svg")).pixmap(32, 32));

    auto* version = new QLabel(QStringLiteral("Velk Version 1.0"), this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(Du(40, 8, 130, 12));

    auto* notice = new QLabel(QStringLiteral("Flow curves from the lab rheometer."), this);
    notice->setTextFormat(Qt::PlainText);
    notice->setGeometry(Du(40, 23, 130, 12));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(Du(178, 7, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CAboutDlg::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
