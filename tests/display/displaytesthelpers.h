#pragma once

#include "platform/displayservices.h"

#include "messagerecorder.h"

#include <QStringList>

#include <memory>

// Helpers shared by the display tests: modes and displays for a configured display layer, and the
// log lines of one step.
namespace DisplayTest {
using DisplayServices::ConfiguredServices;
using DisplayServices::Mode;

inline Mode mode(int width, int height, double rate, int ioModeId,
    const char* encoding = DisplayServices::Encoding32Bit, quint32 ioFlags = 0)
{
    Mode m;
    m.width = width;
    m.height = height;
    m.refreshRate = rate;
    m.pixelEncoding = QString::fromLatin1(encoding);
    m.ioFlags = ioFlags;
    m.ioModeId = ioModeId;
    return m;
}

inline ConfiguredServices::Display display(
    DisplayServices::DisplayId id, const QRect& bounds, const QVector<Mode>& modes, std::optional<int> current)
{
    ConfiguredServices::Display d;
    d.id = id;
    d.bounds = bounds;
    d.modes = modes;
    d.currentIoModeId = current;
    return d;
}

// Installs a configured layer with those displays (the first is the main one) and returns it; the
// layer stays installed until the next install.
inline ConfiguredServices* install(const QVector<ConfiguredServices::Display>& displays)
{
    auto services = std::make_unique<ConfiguredServices>();
    services->displays = displays;
    services->main = displays.isEmpty() ? 0 : displays.first().id;
    ConfiguredServices* raw = services.get();
    DisplayServices::install(std::move(services));
    return raw;
}

// The lines logged since mark that contain text.
inline QStringList linesWith(int mark, const QString& text)
{
    QStringList lines;
    for (const QString& line : MessageRecorder::since(mark)) {
        if (line.contains(text))
            lines << line;
    }
    return lines;
}
}
