#include "player/mpvcompat.h"

#include <mpv/client.h>

bool MpvCompat::loadFileTakesIndex()
{
    // The library's own version, not the headers' it was built against.
    return mpv_client_api_version() >= MPV_MAKE_VERSION(2, 3);
}

QVariantList MpvCompat::loadFileCommand(const QString& url, const QString& mode, const QVariantMap& options)
{
    QVariantList command { QStringLiteral("loadfile"), url, mode };
    if (loadFileTakesIndex())
        command << -1;
    command << options;
    return command;
}
