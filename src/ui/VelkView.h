#pragma once

#include <QWidget>

class CVelkDoc;

// The measurement form: run parameters, Start/Stop, plot modes, data reduction, progress and
// the plot area. It receives the Tools menu's commands from the main frame.
class CVelkView : public QWidget {
    Q_OBJECT
public:
    explicit CVelkView(CVelkDoc* doc, QWidget* parent = nullptr);
    ~CVelkView() override;

    CVelkDoc* GetDocument() const { return m_doc; }

    // Runs after every File > New and successful File > Open, and once at start-up.
    void OnInitialUpdate();
    // The form's full size in pixels; the frame shrinks to fit it, never grows.
    QSize FormSize() const;

    // Tools menu commands and their enabled states.
    void OnConnect();
    void OnDisconnect();
    void OnOptions();
    bool OnUpdateConnect() const;
    bool OnUpdateDisconnect() const;

signals:
    // The run state changed: the frame refreshes Connect/Disconnect on menu and toolbar.
    void runStateChanged();

private:
    CVelkDoc* m_doc;
};
