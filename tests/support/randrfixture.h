#pragma once

#include <QByteArray>
#include <QVector>

#include <functional>

struct _XDisplay;

// Video modes that a test adds to the first output of its X server (Xvfb: the output "screen"), as
// another program would, over an X connection of the fixture's own. A client's modes may go when it
// disconnects: the fixture must live as long as the test needs them, and its destruction sets the
// output's first mode again and removes them from the server. The fixture also reads the server's state
// and sets modes on that connection, so what it reports is the server's, not what any layer of the
// program believes.
class RandrFixture {
public:
    // Connects to DISPLAY; isValid() is false when that fails or the server has no RandR 1.2.
    RandrFixture();
    ~RandrFixture();
    RandrFixture(const RandrFixture&) = delete;
    RandrFixture& operator=(const RandrFixture&) = delete;

    bool isValid() const { return m_display != nullptr && m_output != 0; }
    // The output the modes go to, and its mode when the fixture connected.
    quint32 output() const { return m_output; }
    quint32 firstMode() const { return m_firstMode; }

    // Creates a mode of those timings (the sync pulses placed in the blanking) and adds it to the output;
    // its id, 0 when the server refused it. The name is made the fixture's own.
    quint32 addMode(const QByteArray& name, int width, int height, unsigned long dotClock, int hTotal, int vTotal,
        unsigned long flags = 0);
    // 1920 x 1080 at exactly 23.976, 24, 50 and 59.94 Hz (broadcast totals); the ids in that order, empty
    // when one was refused.
    QVector<quint32> addFullHdRates();

    // The mode of the output's CRTC as the server tells it now; 0 when it cannot be read.
    quint32 currentMode() const;
    // The modes the output offers now, in the server's order.
    QVector<quint32> outputModes() const;
    // Sets the mode on the output's CRTC as another program would; false when the server refused.
    bool setMode(quint32 mode);

    // Runs what with Xlib's own error handler in place (which ends the process at any X error), then puts
    // back the handler there was (Qt's, which ignores errors).
    static void withXlibDefaultErrorHandler(const std::function<void()>& what);

private:
    _XDisplay* m_display = nullptr;
    unsigned long m_output = 0;
    quint32 m_firstMode = 0;
    QByteArray m_namePrefix;
    QVector<quint32> m_added;
};
