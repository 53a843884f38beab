#pragma once

#include <QString>
#include <QStringList>

// Media for tests, made by ffmpeg at test time into the build tree (never committed) and kept there
// for later runs. Every maker returns the absolute path, or an empty text (with a warning holding
// ffmpeg's output) when ffmpeg failed.
namespace TestMedia {
// The file name under the build tree's "testmedia" directory, made with the ffmpeg arguments (the
// output file is appended) unless it exists. Made under a temporary name and renamed, so test programs
// running at once never see half a file.
QString make(const QString& fileName, const QStringList& ffmpegArguments);
// A text file of that name with that content.
QString makeText(const QString& fileName, const QByteArray& content);

// 320x180 testsrc2 at 25 fps with a 440 Hz sine (stereo), of the given length in seconds, Matroska.
QString videoWithAudio(int seconds = 2);
// 320x180 of one colour (an ffmpeg colour name), 25 fps, no audio, of the given length.
QString solidColour(const QString& colour, int seconds = 10);
// 320x180: the upper half red, the lower half blue, 25 fps, no audio.
QString twoBands(int seconds = 10);
// A 2 s 880 Hz sine, Matroska audio.
QString audioOnly();
// A SubRip subtitle of two cues.
QString subtitles();

// Replaces the playback engine's own configuration file ("mpv.conf" in the data directory of the
// test's home), which the engine reads when it starts; false when it cannot be written.
bool writeEngineConfiguration(const QByteArray& content);

// A file URL for a path.
QString url(const QString& path);
}
