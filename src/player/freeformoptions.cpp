#include "player/freeformoptions.h"

#include "player/mpvcompat.h"
#include "player/mpvqt.h"
#include "player/usercommandfilter.h"

#include <QRegularExpression>
#include <QStringList>

QVector<FreeformOptions::Option> FreeformOptions::parse(const QString& text)
{
    static const QRegularExpression lineEnd("[\r\n]");
    static const QRegularExpression leadingQuotes("^\"+");
    static const QRegularExpression trailingQuotes("\"+$");

    QVector<Option> options;
    for (const QString& line : text.split(lineEnd, Qt::SkipEmptyParts)) {
        const int equals = line.indexOf('=');
        if (equals <= 0 || equals >= line.size() - 1)
            continue;
        Option option { line.left(equals), line.mid(equals + 1) };
        for (QString* part : { &option.name, &option.value })
            part->remove(leadingQuotes).remove(trailingQuotes);
        options << option;
    }
    return options;
}

const QSet<QString>& FreeformOptions::refusedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> refused {
            // Control sockets and descriptors: they take any command, "run" included.
            "input-ipc-server",
            "input-unix-socket",
            "input-ipc-client",
            // Write files.
            "log-file",
            "stream-record",
            "record-file",
            "stream-dump",
            "dump-stats",
            "screenshot-directory",
            "screenshot-template",
            "watch-later-directory",
            "save-position-on-quit",
            "cache-dir",
            "cache-on-disk",
            "ao-pcm-file",
            "vo-image-outdir",
            "gpu-shader-cache-dir",
            "opengl-shader-cache-dir",
            "icc-cache-dir",
            // The engine's encoding mode: the encoder's output file, container and codecs.
            "o",
            "of",
            "ofopts",
            "ovc",
            "ovcopts",
            "oac",
            "oacopts",
            "orawts",
            "ocopy-metadata",
            "oset-metadata",
            "oremove-metadata",
            // The video reaches the window's own renderer only; "image" would write every frame into files.
            // "wid" names a window of some other program to draw into.
            "vo",
            "wid",
            // The engine's life: without "idle" it ends once nothing plays; a profile or a mode sets options
            // the line itself may not ("encoding" switches the outputs to the encoder); "config" and
            // "include" read configuration files.
            "idle",
            "profile",
            "show-profile",
            "player-operation-mode",
            "config",
            // Scripts, configuration and input bindings, which run any command; programs.
            "scripts",
            "script-opts",
            "lua-opts",
            "load-scripts",
            "config-dir",
            "include",
            "use-filedir-conf",
            "input-conf",
            "ytdl",
            "ytdl-raw-options",
            // Files to read, named by the line.
            "audio-files",
            "sub-files",
            "external-files",
            "cover-art-files",
            "sub-ass-styles",
            "ass-styles",
            "sub-file-paths",
            "sub-paths",
            "audio-file-paths",
            "chapters-file",
            "ordered-chapters-files",
            "playlist",
            "dvbin-file",
            "cookies-file",
            "icc-profile",
            "lut",
            "image-lut",
            "target-lut",
            "glsl-shaders",
            "opengl-shaders",
            "tls-cert-file",
            "tls-key-file",
            // Device nodes named by path, opened for reading and writing.
            "vaapi-device",
            "drm-device",
            // Demuxer and protocol options reach FFmpeg's own, which open devices, filter graphs and files.
            "demuxer-lavf-format",
            "demuxer-lavf-o",
            "stream-lavf-o",
            "load-unsafe-playlists",
            // Certificate checks.
            "tls-verify",
            "tls-ca-file",
            // Filters load any shared library ("ladspa"), listen on sockets ("zmq") or write files.
            "vf",
            "af",
            "lavfi-complex",
            // The on-screen controller script, off in libmpv.
            "osc",
        };
        // And the options that turn the built-in scripts back on.
        for (const QString& option : MpvCompat::builtInScriptOptions())
            refused.insert(option);
        return refused;
    }();
    return names;
}

QString FreeformOptions::audioOutputRefusal(const QString& value, const EngineFacts& engine)
{
    // Plain names only: an entry's own options (":device=...") or label ("@x:") would reach past the check.
    static const QRegularExpression outputName("^[a-z0-9_]+$");
    QStringList outputs = value.split(',');
    // A trailing "," lets the engine try its other outputs after the named ones.
    if (outputs.size() > 1 && outputs.last().isEmpty())
        outputs.removeLast();
    for (const QString& output : qAsConst(outputs)) {
        if (!outputName.match(output).hasMatch() || !engine.audioOutputs.contains(output))
            return "audio output " + output;
    }
    return QString();
}

QString FreeformOptions::audioDeviceRefusal(const QString& device, const EngineFacts& engine)
{
    if (device == QLatin1String("auto") || engine.audioDevices.contains(device))
        return QString();
    return "audio device " + device;
}

QString FreeformOptions::refusal(const QString& name, const QString& value, const EngineFacts& engine)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("ao"))
        return audioOutputRefusal(value, engine);
    // The output's list-editing forms ("ao-add") are refused: the whole list is judged at once.
    static const QSet<QString> refusedWithOutputs = QSet<QString>(refusedNames()) << QStringLiteral("ao");
    const QString refused = UserCommandFilter::optionRefusal(name, value, refusedWithOutputs);
    if (!refused.isEmpty())
        return refused;
    // ALSA's plugin syntax in a device name runs programs and writes files ("alsa/file:FILE=|cmd").
    if (lower == QLatin1String("audio-device"))
        return audioDeviceRefusal(value, engine);
    return QString();
}

QSet<QString> FreeformOptions::deviceAudioOutputs(mpv_handle* mpv)
{
    QSet<QString> outputs;
    for (const QString& output : mpv::qt::GetPropertyValue(mpv, "option-info/ao/choices").toStringList()) {
        // An output with a file of its own writes the sound there; "lavc" is the engine's encoder.
        const QString fileOption = "option-info/ao-" + output + "-file/name";
        const bool writesFile = !mpv::qt::GetPropertyValue(mpv, fileOption).toString().isEmpty();
        if (!writesFile && output != QLatin1String("lavc"))
            outputs.insert(output);
    }
    return outputs;
}

bool FreeformOptions::isMemorySize(mpv_handle* mpv, const QString& name)
{
    return mpv::qt::GetPropertyValue(mpv, "option-info/" + name + "/type").toString() == QLatin1String("ByteSize");
}
