#include "input/eventfilter.h"

#include "input/inputkeyboard.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "ui/sandrelwindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QStringList>
#include <QWindow>

namespace {
const QString g_keyboardSource = QStringLiteral("Keyboard");

// The keys that the desktop web mode reports instead of handing them to the page.
const QStringList g_desktopForwardedKeys = {
    QStringLiteral("Media Play"),
    QStringLiteral("Media Pause"),
    QStringLiteral("Media Stop"),
    QStringLiteral("Media Next"),
    QStringLiteral("Media Previous"),
    QStringLiteral("Media Rewind"),
    QStringLiteral("Media Fast Forward"),
    QStringLiteral("Back"),
};

void report(const QString& name, InputBase::InputkeyState state)
{
    emit InputKeyboard::Get().receivedInput(g_keyboardSource, name, state);
}
}

EventFilter::EventFilter(QObject* parent)
    : QObject(parent)
{
}

EventFilter::~EventFilter() = default;

QString EventFilter::keyEventToKeyName(const QKeyEvent* event)
{
    const int modifiers = int(event->modifiers() & ~Qt::KeypadModifier);
    const QString modifierPart = QKeySequence(modifiers).toString(QKeySequence::PortableText);
    QString keyPart = QKeySequence(event->key()).toString(QKeySequence::PortableText);

    // Names outside Latin-1 (or control characters) would not be stable across keyboard layouts and
    // cannot be written in a map reliably: spell them out in hexadecimal.
    if (!keyPart.isEmpty() && (keyPart.at(0).unicode() < 0x20 || keyPart.at(0).unicode() >= 0x100)) {
        if (event->nativeVirtualKey() != 0) {
            keyPart = QStringLiteral("0x") + QString::number(event->nativeVirtualKey(), 16) + QLatin1Char('V');
        } else {
            QStringList pieces;
            for (const QChar c : qAsConst(keyPart))
                pieces << QStringLiteral("0x") + QString::number(c.unicode(), 16) + QLatin1Char('Q');
            keyPart = pieces.join(QLatin1Char('+'));
        }
    }

    return modifierPart + keyPart;
}

bool EventFilter::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched)

    // A key held while the window loses the focus sends its release elsewhere.
    if (event->type() == QEvent::FocusOut)
        m_textKeyHeld = false;

    const QWindow* window = qobject_cast<QWindow*>(parent());
    if (window && window->property("webDesktopMode").toBool())
        return desktopPolicy(event);
    return tvPolicy(event);
}

bool EventFilter::desktopPolicy(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString name = keyEventToKeyName(key);
        if (!g_desktopForwardedKeys.contains(name))
            return false;
        // X11 repeats a held key as release and press pairs; the key is still held, so only its
        // presses are reported, as one press that repeats.
        if (event->type() == QEvent::KeyRelease && key->isAutoRepeat())
            return true;
        // A shortcut override counts as a release.
        report(name, event->type() == QEvent::KeyPress ? InputBase::KeyDown : InputBase::KeyUp);
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const char* method = nullptr;
        if (mouse->button() == Qt::BackButton)
            method = "goBack";
        else if (mouse->button() == Qt::ForwardButton)
            method = "goForward";
        if (method) {
            auto* window = qobject_cast<SandrelWindow*>(parent());
            if (QQuickItem* web = window ? window->webView() : nullptr)
                QMetaObject::invokeMethod(web, method, Qt::AutoConnection);
        }
        return false;
    }
    default:
        return false;
    }
}

bool EventFilter::tvPolicy(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        if (SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("disablemouse")).toBool())
            return true;
        if (event->type() == QEvent::MouseButtonPress)
            return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        if (event->type() == QEvent::MouseMove)
            SystemComponent::Get().setCursorVisibility(true);
        return false;

    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString name = keyEventToKeyName(key);
        const bool press = event->type() == QEvent::KeyPress;

        if (!press && key->isAutoRepeat()) {
            // X11 repeats a held key as release and press pairs. The key is still held: its repeated
            // release must neither end the held-text state nor reach the page when the repeated
            // press will not.
            if (m_textKeyHeld)
                return true;
        } else if (press && !key->text().isEmpty()) {
            if (m_textKeyHeld)
                return true;
            m_textKeyHeld = true;
        } else if (!press) {
            m_textKeyHeld = false;
        }

        SystemComponent::Get().setCursorVisibility(false);

        if (!event->spontaneous() || key->isAutoRepeat())
            return false;

        report(name, press ? InputBase::KeyDown : InputBase::KeyUp);
        return true;
    }

    case QEvent::Wheel:
    case QEvent::Drop:
        return true;

    default:
        return false;
    }
}
