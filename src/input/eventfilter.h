#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;

// The main window's keyboard and mouse policy. Installed on the window (its parent), it sees every
// event delivered to the window before the window hands it to the web view, and reports keys as
// raw input of the keyboard backend with the source "Keyboard".
//
// The policy follows the parent's property "webDesktopMode": in the desktop web mode only the media
// keys and Back are reported (and kept from the page), and the mouse's back and forward buttons
// navigate the main window's web view (SandrelWindow::webView); in the TV web mode (also when the
// parent is no window) every key typed on the keyboard is reported instead of reaching the page,
// mouse movement shows the cursor and keys hide it, and the right button, the wheel and drops are
// kept from the page.
//
// GUI thread only.
class EventFilter : public QObject {
    Q_OBJECT
public:
    explicit EventFilter(QObject* parent = nullptr);
    ~EventFilter() override;

    // The keycode of a key event: the modifiers (keypad left out) and the key in Qt's portable key
    // sequence text, such as "Ctrl+Shift+A" or "Media Play". A key whose name starts outside
    // U+0020..U+00FF is given by its native virtual key as "0x<hex>V", or, without one, by each of
    // its characters as "0x<hex>Q", joined with "+".
    static QString keyEventToKeyName(const QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool desktopPolicy(QEvent* event);
    bool tvPolicy(QEvent* event);

    // A key press with text was seen and no key release has followed (TV web mode).
    bool m_textKeyHeld = false;
};
