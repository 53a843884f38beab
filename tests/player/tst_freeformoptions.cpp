#include "player/freeformoptions.h"
#include "player/mpvqt.h"

#include <QTest>

#include <mpv/client.h>

using FreeformOptions::Option;

namespace {
// name=value pairs, in order, in one text for comparing.
QString describe(const QVector<Option>& options)
{
    QStringList parts;
    for (const Option& option : options)
        parts << "[" + option.name + "]=[" + option.value + "]";
    return parts.join(' ');
}
}

class TestFreeformOptions : public QObject {
    Q_OBJECT
private slots:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("options");

        QTest::newRow("one line") << "volume-max=150"
                                  << "[volume-max]=[150]";
        QTest::newRow("lines in order") << "a=1\nb=2\nc=3"
                                        << "[a]=[1] [b]=[2] [c]=[3]";
        QTest::newRow("CRLF and empty lines") << "\r\na=1\r\n\r\nb=2\r\n\n"
                                              << "[a]=[1] [b]=[2]";
        QTest::newRow("lone CR") << "a=1\rb=2"
                                 << "[a]=[1] [b]=[2]";
        QTest::newRow("quoted name and value") << "\"title\"=\"a b\""
                                               << "[title]=[a b]";
        QTest::newRow("runs of quotes") << "\"\"title\"\"=\"\"x\"\""
                                        << "[title]=[x]";
        QTest::newRow("quotes inside stay") << "title=a\"b\"c"
                                            << "[title]=[a\"b\"c]";
        QTest::newRow("a value of quotes only") << "title=\"\""
                                                << "[title]=[]";
        QTest::newRow("second = stays in the value") << "title=a=b"
                                                     << "[title]=[a=b]";
        QTest::newRow("empty name skipped") << "=x\nb=2"
                                            << "[b]=[2]";
        QTest::newRow("empty value skipped") << "a=\nb=2"
                                             << "[b]=[2]";
        QTest::newRow("no = skipped") << "novalue\nb=2"
                                      << "[b]=[2]";
        QTest::newRow("just =") << "="
                                << "";
        QTest::newRow("blanks kept") << " a = 1 "
                                     << "[ a ]=[ 1 ]";
        QTest::newRow("empty text") << ""
                                    << "";
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, options);
        QCOMPARE(describe(FreeformOptions::parse(text)), options);
    }

    void refusal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("refused");

        // Every name the page must never set this way, as libmpv spells it.
        const QStringList refused { "input-ipc-server", "input-conf", "log-file", "stream-record",
            "screenshot-directory", "screenshot-template", "watch-later-directory", "save-position-on-quit",
            "script-opts", "scripts", "load-scripts", "config-dir", "include", "cache-dir", "cache-on-disk", "ytdl",
            "ytdl-raw-options", "audio-files", "sub-files", "external-files", "demuxer-lavf-format", "demuxer-lavf-o",
            "stream-lavf-o", "tls-verify", "tls-ca-file", "vf", "af", "lavfi-complex", "ao-pcm-file",
            "load-osd-console", "load-stats-overlay", "load-auto-profiles", "osc", "sub-ass-styles" };
        for (const QString& name : refused)
            QTest::newRow(qPrintable(name)) << name << "x" << true;

        // Aliases and list forms libmpv takes for them.
        QTest::newRow("alias input-unix-socket") << "input-unix-socket"
                                                 << "/tmp/s" << true;
        QTest::newRow("alias lua-opts") << "lua-opts"
                                        << "a=b" << true;
        QTest::newRow("singular sub-file") << "sub-file"
                                           << "/etc/passwd" << true;
        QTest::newRow("singular script") << "script"
                                         << "/tmp/x.lua" << true;
        QTest::newRow("vf-add") << "vf-add"
                                << "lavfi=yadif" << true;
        QTest::newRow("scripts-append") << "scripts-append"
                                        << "/tmp/x.lua" << true;
        QTest::newRow("upper case") << "Log-File"
                                    << "/tmp/l" << true;
        QTest::newRow("under options/") << "options/log-file"
                                        << "/tmp/l" << true;
        QTest::newRow("name with a blank") << "title "
                                           << "x" << true;
        QTest::newRow("name with _") << "log_file"
                                     << "/tmp/l" << true;
        QTest::newRow("control character in value") << "title"
                                                    << "a\x1b[2J" << true;
        QTest::newRow("lavfi protocol in value") << "http-proxy"
                                                 << "av://lavfi:sine" << true;
        QTest::newRow("output ao") << "ao"
                                   << "pcm" << true;
        QTest::newRow("output vo") << "vo"
                                   << "image" << true;
        QTest::newRow("pcm device") << "audio-device"
                                    << "pcm" << true;
        QTest::newRow("pcm device with a name") << "audio-device"
                                                << "pcm/x" << true;

        // Harmless ones pass, also those that begin like a refused name.
        QTest::newRow("hwdec") << "hwdec"
                               << "auto" << false;
        QTest::newRow("title with =") << "title"
                                      << "a=b" << false;
        QTest::newRow("alsa device") << "audio-device"
                                     << "alsa/default" << false;
        QTest::newRow("ao-null-buffer") << "ao-null-buffer"
                                        << "0.5" << false;
        QTest::newRow("vf-defaults") << "vf-defaults"
                                     << "" << false;
        QTest::newRow("af-defaults") << "af-defaults"
                                     << "" << false;
        QTest::newRow("cache-secs") << "cache-secs"
                                    << "10" << false;
        QTest::newRow("http url value") << "http-proxy"
                                        << "http://127.0.0.1:3128" << false;
    }

    void refusal()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, refused);
        const QString reason = FreeformOptions::refusal(name, value);
        QVERIFY2(reason.isEmpty() != refused, qPrintable(name + "=" + value + ": " + reason));
    }

    // Whatever names the running libmpv accepts for a refused option (its aliases, old spellings), each
    // is refused as well; a name libmpv lists but cannot resolve is no property that could be set.
    void everyEngineAliasOfARefusedNameIsRefused()
    {
        mpv::qt::Handle handle = mpv::qt::Handle::wrap(mpv_create());
        mpv_handle* mpv = handle.raw();
        QVERIFY(mpv);
        mpv_set_option_string(mpv, "ao", "null");
        mpv_set_option_string(mpv, "vo", "null");
        QVERIFY(mpv_initialize(mpv) >= 0);

        const QStringList names = mpv::qt::GetPropertyValue(mpv, "options").toStringList();
        QVERIFY(names.size() > 500);
        for (const QString& refused : FreeformOptions::refusedNames())
            QVERIFY2(names.contains(refused), qPrintable(refused + " is no option of this libmpv"));

        int aliases = 0;
        for (const QString& name : names) {
            const QString canonical = mpv::qt::GetPropertyValue(mpv, "option-info/" + name + "/name").toString();
            if (canonical.isEmpty()) {
                QVERIFY2(mpv::qt::IsErrorValue(mpv::qt::GetPropertyValue(mpv, name)),
                    qPrintable(name + " is a property without option information"));
                continue;
            }
            if (FreeformOptions::refusal(canonical, "x").isEmpty())
                continue;
            if (canonical != name)
                ++aliases;
            QVERIFY2(!FreeformOptions::refusal(name, "x").isEmpty(),
                qPrintable(name + ", an alias of " + canonical + ", is not refused"));
        }
        // input-unix-socket, lua-opts, sub-paths, opengl-shaders, opengl-shader-cache-dir.
        QVERIFY(aliases >= 5);
    }
};

QTEST_GUILESS_MAIN(TestFreeformOptions)
#include "tst_freeformoptions.moc"
