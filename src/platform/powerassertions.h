#pragma once

#include <QString>

// The power-management service this program was designed on, reduced to what the power component
// needs: assertions that keep the display from sleeping while they are held.
//
// The calls go to one backend: by default the desktop's screensaver service on the session bus (see
// ScreenSaverInhibitor). Tests put a backend of their own in place.
// GUI thread only.
class PowerAssertionBackend {
public:
    virtual ~PowerAssertionBackend() = default;

    // On success stores the new assertion's id, which is never 0, in *assertionId and returns
    // PowerAssertions::Success; on failure leaves *assertionId alone.
    virtual int createAssertion(const QString& type, int level, const QString& name, quint32* assertionId) = 0;
    virtual int releaseAssertion(quint32 assertionId) = 0;
};

namespace PowerAssertions {
// Status codes; everything but Success is a failure.
enum Status {
    Success = 0,
    BadArgument = -1,
    NotFound = -2,
    Unavailable = -3,
};

// The one assertion type offered: the display stays awake while it is held.
inline const QString PreventUserIdleDisplaySleep = QStringLiteral("PreventUserIdleDisplaySleep");
// Assertion levels: held (on) and not held.
constexpr int LevelOn = 255;
constexpr int LevelOff = 0;

// Creates an assertion of type at level, named after its owner (a reverse-domain identifier).
int CreateWithName(const QString& type, int level, const QString& name, quint32* assertionId);
int Release(quint32 assertionId);

// For tests: the backend the calls go to from now on; null puts back the default one. The caller
// keeps ownership and sets another backend before deleting it.
void SetBackend(PowerAssertionBackend* backend);
}
