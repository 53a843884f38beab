/*
 * Makes media files with ffmpeg, and text files directly, in a directory of the build tree shared
 * by the test programs. Both makers write under a temporary name and rename the result into place;
 * make() reuses a finished file, while makeText() writes it anew each time. The named makers below
 * only choose a file name and arguments for these two.
 */
#include "testmedia.h"

#include "testenvironment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <unistd.h>

namespace {
QString mediaDir()
{
    const QString dir = TestEnvironment::binaryDir() + "/testmedia";
    QDir().mkpath(dir);
    return dir;
}

QString temporaryName(const QString& path)
{
    const QFileInfo info(path);
    // The same directory keeps the rename within one file system, and the process id keeps
    // parallel test programs apart. The file name comes last so that its extension survives, from
    // which ffmpeg chooses the container.
    return info.path() + "/.tmp-" + QString::number(getpid()) + "-" + info.fileName();
}
}

QString TestMedia::make(const QString& fileName, const QStringList& ffmpegArguments)
{
    const QString path = mediaDir() + "/" + fileName;
    // Only the name is compared. Changed arguments need a new file name, or the file from an
    // earlier run is returned.
    if (QFileInfo::exists(path))
        return path;
    const QString temporary = temporaryName(path);
    QProcess ffmpeg;
    // Merged so that readAll() below also holds what ffmpeg writes to its error channel.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg",
        QStringList { "-hide_banner", "-loglevel", "error", "-y" } + ffmpegArguments + QStringList { temporary });
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning() << "ffmpeg failed to make" << fileName << ffmpeg.readAll();
        QFile::remove(temporary);
        return QString();
    }
    // rename() replaces atomically: a racing maker's file is as good as this one.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        // The rename failed, but another test program may have put the finished file there
        // meanwhile.
        return QFileInfo::exists(path) ? path : QString();
    }
    return path;
}

QString TestMedia::makeText(const QString& fileName, const QByteArray& content)
{
    const QString path = mediaDir() + "/" + fileName;
    const QString temporary = temporaryName(path);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    // Closing flushes the buffered data, which must be on disk under the temporary name before the
    // rename shows it to others.
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return QString();
    return path;
}

QString TestMedia::videoWithAudio(int seconds)
{
    const QString length = QString::number(seconds);
    // The length is part of the name, so 2 gives "av-2s.mkv" and each length gets a file of its
    // own.
    return make(QString("av-%1s.mkv").arg(seconds),
        { "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=" + length, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + length, "-ac", "2", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest" });
}

QString TestMedia::solidColour(const QString& colour, int seconds)
{
    return make(QString("solid-%1-%2s.mkv").arg(colour).arg(seconds),
        { "-f", "lavfi", "-i", QString("color=c=%1:size=320x180:rate=25:duration=%2").arg(colour).arg(seconds), "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" });
}

QString TestMedia::twoBands(int seconds)
{
    const QString length = QString::number(seconds);
    // Two bands of 90 lines stacked make the 180 lines. With yuv444p the colour has full
    // resolution, so red and blue do not blend at the border.
    return make(QString("bands-%1s.mkv").arg(seconds),
        { "-f", "lavfi", "-i", "color=c=red:size=320x90:rate=25:duration=" + length, "-f", "lavfi", "-i",
            "color=c=blue:size=320x90:rate=25:duration=" + length, "-filter_complex", "[0:v][1:v]vstack", "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p" });
}

QString TestMedia::audioOnly()
{
    return make(
        "sine-880.mka", { "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=2", "-c:a", "flac" });
}

QString TestMedia::subtitles()
{
    return makeText(
        "cues.srt", "1\n00:00:00,000 --> 00:00:01,000\nFirst cue\n\n2\n00:00:01,000 --> 00:00:02,000\nSecond cue\n\n");
}

bool TestMedia::writeEngineConfiguration(const QByteArray& content)
{
    QDir().mkpath(TestEnvironment::dataDir());
    QFile file(TestEnvironment::dataDir() + "/mpv.conf");
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString TestMedia::url(const QString& path) { return QUrl::fromLocalFile(path).toString(); }
