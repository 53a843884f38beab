#include "player/usercommandfilter.h"

#include <QTest>

class TestUserCommandFilter : public QObject {
    Q_OBJECT
private slots:
    void refusal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refused");

        QTest::newRow("plain seek") << "seek 10"
                                    << "";
        QTest::newRow("property write") << "set volume 50"
                                        << "";
        QTest::newRow("osd prefix and cycle") << "no-osd cycle pause"
                                              << "";
        QTest::newRow("loadfile with harmless options") << "loadfile http://h/a.mkv replace start=+5,pause=yes"
                                                        << "";
        QTest::newRow("text that mentions run") << "show-text \"run it\""
                                                << "";
        QTest::newRow("empty") << ""
                               << "";

        QTest::newRow("run") << "run /bin/sh -c id"
                             << "command run";
        QTest::newRow("run in capitals") << "RUN /bin/sh"
                                         << "command run";
        QTest::newRow("run after prefixes") << "no-osd async run touch x"
                                            << "command run";
        QTest::newRow("run after a harmless command") << "seek 1; run touch x"
                                                      << "command run";
        QTest::newRow("run on the next line") << "seek 1\nrun touch x"
                                              << "command run";
        QTest::newRow("run after a hash") << "seek 1 # ; run touch x"
                                          << "command run";
        QTest::newRow("quoted run") << "\"run\" touch x"
                                    << "command run";
        QTest::newRow("run hidden by single quotes") << "show-text 'a;run touch x'"
                                                     << "command run";
        QTest::newRow("run hidden by custom quotes") << "show-text `!a;run touch x!`"
                                                     << "command run";
        QTest::newRow("subprocess") << "subprocess [id]"
                                    << "command subprocess";
        QTest::newRow("load-script") << "load-script /tmp/x.lua"
                                     << "command load-script";
        QTest::newRow("underscore form") << "load_script /tmp/x.lua"
                                         << "command load-script";
        QTest::newRow("screenshot-to-file") << "screenshot-to-file /home/u/.bashrc"
                                            << "command screenshot-to-file";
        QTest::newRow("write-watch-later-config") << "write-watch-later-config"
                                                  << "command write-watch-later-config";
        QTest::newRow("dump-cache") << "dump-cache 0 no /tmp/out"
                                    << "command dump-cache";
        QTest::newRow("keypress replays bindings") << "keypress ENTER"
                                                   << "command keypress";
        QTest::newRow("define-section") << "define-section s \"x run y\" force"
                                        << "command define-section";

        QTest::newRow("ipc server") << "set input-ipc-server /tmp/sock"
                                    << "property input-ipc-server";
        QTest::newRow("log-file") << "set log-file /tmp/log"
                                  << "property log-file";
        QTest::newRow("stream-record by add") << "add stream-record x"
                                              << "property stream-record";
        QTest::newRow("screenshot-directory by cycle-values") << "cycle-values !reverse screenshot-directory /a /b"
                                                              << "property screenshot-directory";
        QTest::newRow("scripts by change-list") << "change-list scripts append /tmp/x.lua"
                                                << "property scripts";
        QTest::newRow("config-dir under options/") << "set options/config-dir /tmp"
                                                   << "property config-dir";
        QTest::newRow("file-local option") << "set file-local-options/stream-record /tmp/x"
                                           << "property stream-record";
        QTest::newRow("ytdl starts a program") << "set ytdl yes"
                                               << "property ytdl";
        QTest::newRow("property by expansion") << "expand-properties set ${title} /tmp/x"
                                               << "property given by expansion";
        QTest::newRow("per-file stream-record") << "loadfile http://h/a.mkv replace stream-record=/tmp/x"
                                                << "per-file option stream-record";

        QTest::newRow("unbalanced quotes") << "show-text \"open"
                                           << "unbalanced quotes";

        // Filters load libraries, listen on sockets and write files; outputs and caches write files.
        QTest::newRow("ladspa filter") << "af add ladspa=file=/tmp/x.so:plugin=p"
                                       << "command af";
        QTest::newRow("metadata filter writes a file") << "no-osd vf add metadata=mode=print:file=/tmp/x"
                                                       << "command vf";
        QTest::newRow("filter chain by set") << "set af zmq"
                                             << "property af";
        QTest::newRow("filter chain by list action") << "set vf-append metadata=print"
                                                     << "property vf-append";
        QTest::newRow("complex filter graph") << "set lavfi-complex [aid1]ladspa=file=/tmp/x.so[ao]"
                                              << "property lavfi-complex";
        QTest::newRow("pcm output") << "set ao pcm"
                                    << "property ao";
        QTest::newRow("image output") << "set options/vo image"
                                      << "property vo";
        QTest::newRow("pcm file") << "set ao-pcm-file /home/u/.bashrc"
                                  << "property ao-pcm-file";
        QTest::newRow("image directory") << "set vo-image-outdir /tmp"
                                         << "property vo-image-outdir";
        QTest::newRow("shader cache") << "set gpu-shader-cache-dir /tmp"
                                      << "property gpu-shader-cache-dir";
        QTest::newRow("unsafe playlists") << "set load-unsafe-playlists yes"
                                          << "property load-unsafe-playlists";
        QTest::newRow("pcm audio device") << "set audio-device PCM/x"
                                          << "property audio-device PCM/x";
        QTest::newRow("pcm audio device by list action") << "change-list audio-device set pcm/x"
                                                         << "property audio-device pcm/x";
        QTest::newRow("audio device by expansion") << "set audio-device ${title}"
                                                   << "property audio-device ${title}";
        QTest::newRow("screenshot") << "screenshot video each-frame"
                                    << "command screenshot";
        QTest::newRow("overlay from memory") << "overlay-add 0 0 0 &123 0 bgra 1 1 4"
                                             << "command overlay-add";
        QTest::newRow("per-file filter") << "loadfile http://h/a.mkv replace start=+5,af=zmq"
                                         << "per-file option af";
        QTest::newRow("per-file output") << "loadfile http://h/a.mkv replace pause=no,ao=pcm"
                                         << "per-file option ao";

        // Media by a protocol that opens devices, filter graphs or descriptors.
        QTest::newRow("filter graph as media") << "loadfile av://lavfi:sine,ametadata=mode=print:file=/tmp/x"
                                               << "protocol av";
        QTest::newRow("device as a track") << "audio-add AVDEVICE://alsa:default"
                                           << "protocol avdevice";
        QTest::newRow("descriptor as subtitles") << "sub-add fd://3"
                                                 << "protocol fd";
        QTest::newRow("playlist through ffmpeg") << "loadlist ffmpeg://tcp://0.0.0.0:9?listen"
                                                 << "protocol ffmpeg";
        QTest::newRow("media by expansion") << "loadfile ${title}"
                                            << "argument given by expansion";

        QTest::newRow("audio device") << "set audio-device pulse/sink"
                                      << "";
        QTest::newRow("output volume") << "set ao-volume 50"
                                       << "";
        QTest::newRow("screenshot to memory") << "screenshot-raw"
                                              << "";
        QTest::newRow("https media") << "loadfile https://h/a.mkv append-play"
                                     << "";
        QTest::newRow("local subtitles") << "sub-add /home/u/a.srt; sub-add file:///home/u/b.srt"
                                         << "";
    }

    void urlRefusal_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("refused");

        QTest::newRow("http") << "http://127.0.0.1:8096/Videos/1/stream?api_key=x"
                              << "";
        QTest::newRow("https in capitals") << "HTTPS://h/a.mkv"
                                           << "";
        QTest::newRow("file") << "file:///home/u/a.mkv"
                              << "";
        QTest::newRow("path") << "/home/u/a.mkv"
                              << "";
        QTest::newRow("path with a colon") << "/home/u/av://x.mkv"
                                           << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("filter graph") << "av://lavfi:sine"
                                      << "protocol av";
        QTest::newRow("device") << "avdevice://v4l2:/dev/video0"
                                << "protocol avdevice";
        QTest::newRow("descriptor") << "fdclose://0"
                                    << "protocol fdclose";
        QTest::newRow("edit list") << "edl://av://lavfi:sine"
                                   << "protocol edl";
        QTest::newRow("leading blank") << " av://lavfi:sine"
                                       << "protocol av";
    }

    void optionRefusal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("refused");

        QTest::newRow("harmless option") << "demuxer-max-bytes"
                                         << "50MiB"
                                         << "";
        QTest::newRow("empty value") << "osd-level"
                                     << ""
                                     << "";
        QTest::newRow("value with an equals sign") << "user-agent"
                                                   << "a=b"
                                                   << "";
        QTest::newRow("http value") << "referrer"
                                    << "https://h/x"
                                    << "";
        QTest::newRow("listed name") << "input-ipc-server"
                                     << "/tmp/s"
                                     << "option input-ipc-server";
        QTest::newRow("listed name in capitals") << "Log-File"
                                                 << "/tmp/l"
                                                 << "option log-file";
        QTest::newRow("list suffix") << "vf-add"
                                     << "lavfi=[movie=x]"
                                     << "option vf-add";
        QTest::newRow("list suffix of a plural") << "sub-files-append"
                                                 << "/tmp/a.srt"
                                                 << "option sub-files-append";
        QTest::newRow("singular alias") << "sub-file"
                                        << "/tmp/a.srt"
                                        << "option sub-file";
        QTest::newRow("singular alias with a suffix") << "script-append"
                                                      << "/tmp/a.lua"
                                                      << "option script-append";
        QTest::newRow("empty name") << ""
                                    << "x"
                                    << "option name ";
        QTest::newRow("slash in the name") << "options/vf"
                                           << "x"
                                           << "option name options/vf";
        QTest::newRow("underscore in the name") << "input_ipc_server"
                                                << "x"
                                                << "option name input_ipc_server";
        QTest::newRow("blank in the name") << "vf "
                                           << "x"
                                           << "option name vf ";
        QTest::newRow("filter graph in the value") << "audio-file-paths"
                                                   << "av://lavfi:sine"
                                                   << "option audio-file-paths value protocol av";
        QTest::newRow("filter graph later in a list") << "audio-file-paths"
                                                      << "a,av://lavfi:sine"
                                                      << "option audio-file-paths value protocol av";
        QTest::newRow("line end in the value") << "user-agent"
                                               << "a\nb"
                                               << "option user-agent value with a control character";
    }

    void optionRefusal()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, refused);
        const QSet<QString> listed { "input-ipc-server", "log-file", "vf", "sub-files", "scripts" };
        QCOMPARE(UserCommandFilter::optionRefusal(name, value, listed), refused);
    }

    void urlRefusal()
    {
        QFETCH(QString, url);
        QFETCH(QString, refused);
        QCOMPARE(UserCommandFilter::urlRefusal(url), refused);
    }

    void refusal()
    {
        QFETCH(QString, text);
        QFETCH(QString, refused);
        QCOMPARE(UserCommandFilter::refusal(text), refused);
    }
};

QTEST_GUILESS_MAIN(TestUserCommandFilter)
#include "tst_usercommandfilter.moc"
