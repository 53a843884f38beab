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
