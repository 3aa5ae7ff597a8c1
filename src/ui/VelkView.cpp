#include "VelkView.h"

// Placeholder until the measurement form lands; keeps the shell buildable.
CVelkView::CVelkView(CVelkDoc* doc, QWidget* parent) : QWidget(parent), m_doc(doc) {}
CVelkView::~CVelkView() = default;
void CVelkView::OnInitialUpdate() {}
QSize CVelkView::FormSize() const { return {732, 447}; }
void CVelkView::OnConnect() {}
void CVelkView::OnDisconnect() {}
void CVelkView::OnOptions() {}
bool CVelkView::OnUpdateConnect() const { return true; }
bool CVelkView::OnUpdateDisconnect() const { return false; }
