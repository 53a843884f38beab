#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The one place where the form of a libmpv command depends on the libmpv the program runs with.
// libmpv 0.35 (client API 2.0) takes "loadfile url flags options"; libmpv 0.38 (client API 2.3) put an
// insertion index before the options, and the older form then fails there, as the newer one fails here.
namespace MpvCompat {
// True when the running libmpv's "loadfile" takes the index argument.
bool loadFileTakesIndex();
// The "loadfile" command that appends url in mode ("append-play", ...) with per-file options.
QVariantList loadFileCommand(const QString& url, const QString& mode, const QVariantMap& options);
}
