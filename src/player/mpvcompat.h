#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <mpv/client.h>

// The one place where what the program asks of libmpv depends on the libmpv it runs with.
// libmpv 0.35 (client API 2.0) takes "loadfile url flags options"; libmpv 0.38 (client API 2.3) put an
// insertion index before the options, and the older form then fails there, as the newer one fails here.
namespace MpvCompat {
// True when the running libmpv's "loadfile" takes the index argument.
bool loadFileTakesIndex();
// The "loadfile" command that appends url in mode ("append-play", ...) with per-file options. The options
// go as a node map, whose keys and values libmpv takes as they are: a value holding "," or "=" (a page's
// user agent) stays one value and cannot add options, as it could in the "key=value,..." text form.
QVariantList loadFileCommand(const QString& url, const QString& mode, const QVariantMap& options);
// Before mpv_initialize: turns off the scripts libmpv loads by itself ("load-osd-console",
// "load-stats-overlay", "load-auto-profiles" and such), each where the running libmpv has the option.
// The console's prompt runs any command, unchecked, for whoever can send it a script message; the other
// scripts bind keys and messages of their own. Returns the options that were turned off.
// The options that load the engine's built-in scripts for the page (the console, the statistics
// overlay, the automatic profiles); "osc", the on-screen controller, is off in libmpv from the start.
QStringList builtInScriptOptions();
QStringList turnOffBuiltInScripts(mpv_handle* mpv);
}

// Option names that differ between libmpv 0.35 and newer ones, chosen by presence: an option exists on the
// running engine when "option-info/<name>/name" reads back. GUI thread, with the player's engine.
namespace MpvCompat {
// The first of the names that the engine has as an option; the last one when it has none of them.
QString firstPresentOption(mpv_handle* mpv, const QStringList& names);
// The display rate that replaces the measured one: "display-fps-override", on 0.35 "override-display-fps".
QString displayFpsOverrideOption(mpv_handle* mpv);
// The ASS style forced onto every subtitle: "sub-ass-style-overrides", on 0.35 "sub-ass-force-style".
QString assStyleOverridesOption(mpv_handle* mpv);
}
