#include "platform/powerassertions.h"

#include "platform/screensaverinhibitor.h"

namespace {
PowerAssertionBackend* replacement = nullptr;

PowerAssertionBackend& backend()
{
    if (replacement)
        return *replacement;
    // Made at first use, so a test can point the session bus elsewhere before anything connects.
    static ScreenSaverInhibitor defaultBackend;
    return defaultBackend;
}
}

int PowerAssertions::CreateWithName(const QString& type, int level, const QString& name, quint32* assertionId)
{
    return backend().createAssertion(type, level, name, assertionId);
}

int PowerAssertions::Release(quint32 assertionId) { return backend().releaseAssertion(assertionId); }

void PowerAssertions::SetBackend(PowerAssertionBackend* backend) { replacement = backend; }
