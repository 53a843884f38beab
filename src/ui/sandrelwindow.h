#pragma once

#include <QQuickWindow>

// The main window: root object of "qrc:/ui/webview.qml", created by the QML engine while it loads
// the document. Its constructor, not the document, makes it visible. GUI thread only.
class SandrelWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit SandrelWindow(QWindow* parent = nullptr);
    ~SandrelWindow() override;

    // Registers the QML type "SandrelWindow" in module "Sandrel" 1.0.
    static void RegisterClass();

public slots:
    // Brings the window to the front when a second start hands over to this instance.
    void otherAppFocus();

private slots:
    void closingWindow();
};
