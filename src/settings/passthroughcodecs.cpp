/*
 * Supplies the fixed codec names that complete the keys of the audio section's passthrough
 * settings.
 */
#include "settings/passthroughcodecs.h"

QStringList spdifPassthroughCodecs() { return { QStringLiteral("ac3"), QStringLiteral("dts") }; }

QStringList allPassthroughCodecs()
{
    return { QStringLiteral("ac3"), QStringLiteral("dts"), QStringLiteral("eac3"), QStringLiteral("dts-hd"),
        QStringLiteral("truehd") };
}
