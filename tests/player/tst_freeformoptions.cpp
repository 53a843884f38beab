/*
 * Tests how lines of name=value text are parsed into options and which of them are refused before
 * they reach libmpv. Table-driven tests check the parser and the refusal rule against fixed facts
 * about the engine. The others start real engines: they look up the engine's own option names,
 * output names and profiles, and hold the refusal rule against them. One test shows that certain
 * settings really end an engine or switch its audio output; the last one then sets accepted values
 * on a live engine and expects neither to happen.
 */
#include "player/freeformoptions.h"
#include "player/mpvqt.h"
#include "testmedia.h"

#include <QTest>

#include <mpv/client.h>

using FreeformOptions::Option;

namespace {
// An engine with device outputs and listed devices as the machine's own libmpv has them.
const FreeformOptions::EngineFacts Engine { { "pipewire", "pulse", "alsa", "jack", "sdl", "null" },
    { "auto", "alsa", "alsa/default", "pulse/alsa_output.pci-0000_00_1f.3.analog-stereo", "jack", "sdl" } };

// name=value pairs, in order, in one text for comparing.
// A started engine that plays silently and stays when nothing plays.
mpv::qt::Handle startedEngine()
{
    // mpv_create returns null on failure. The null handle is passed on rather than asserted here,
    // so callers check raw() before using the engine.
    mpv::qt::Handle handle = mpv::qt::Handle::wrap(mpv_create());
    mpv_handle* mpv = handle.raw();
    if (!mpv)
        return handle;
    // These are set before mpv_initialize so that the engine comes up with them. They are also the
    // baseline for later tests, where "ao" turning from "null" into "lavc" shows that the outputs
    // were switched.
    mpv_set_option_string(mpv, "ao", "null");
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "idle", "yes");
    // A failed start gives an empty handle, so callers see the same null raw() as when creation
    // fails.
    if (mpv_initialize(mpv) < 0)
        return mpv::qt::Handle();
    return handle;
}

QString engineText(mpv_handle* mpv, const QString& name)
{
    // libmpv allocates the returned string, so it is copied into a QString first and then released
    // with mpv_free. A null result becomes "(error)", which callers must not mistake for a value
    // to set again.
    char* text = mpv_get_property_string(mpv, name.toUtf8().constData());
    const QString result = text ? QString::fromUtf8(text) : QStringLiteral("(error)");
    mpv_free(text);
    return result;
}

// Drains the engine's events: true once it has ended (its core shut down).
bool engineEnded(mpv_handle* mpv)
{
    // A timeout of 0 never blocks: MPV_EVENT_NONE means that the queue is empty for now. The
    // events read here are gone for later readers of the same handle.
    for (mpv_event* event = mpv_wait_event(mpv, 0); event->event_id != MPV_EVENT_NONE; event = mpv_wait_event(mpv, 0)) {
        if (event->event_id == MPV_EVENT_SHUTDOWN)
            return true;
    }
    return false;
}

// Whether the engine still plays: a clip loads (or the engine has ended first).
bool enginePlays(mpv_handle* mpv)
{
    // Kept in a named variable because command[] holds only a pointer into these bytes, which must
    // live until mpv_command returns.
    const QByteArray clip = TestMedia::videoWithAudio(2).toUtf8();
    const char* command[] = { "loadfile", clip.constData(), nullptr };
    // Success only means that the command was accepted; loading goes on in the background, so the
    // events below decide.
    if (mpv_command(mpv, command) < 0)
        return false;
    bool loaded = false;
    bool ended = false;
    // qWaitFor calls the lambda again and again until it returns true or 30 seconds pass. The
    // flags live outside it and are only ever switched on, so an event seen in one round still
    // counts in the next.
    const bool settled = QTest::qWaitFor(
        [&]() {
            // The first call waits up to 0.05 seconds for an event; those after it take what is
            // already queued without waiting.
            for (mpv_event* event = mpv_wait_event(mpv, 0.05); event->event_id != MPV_EVENT_NONE;
                 event = mpv_wait_event(mpv, 0)) {
                loaded = loaded || event->event_id == MPV_EVENT_FILE_LOADED;
                ended = ended || event->event_id == MPV_EVENT_SHUTDOWN;
            }
            return loaded || ended;
        },
        30000);
    // A load counts only if no shutdown was seen with it, so an engine that loads the clip and
    // ends in the same round does not pass.
    return settled && loaded && !ended;
}

// The brackets make blanks and empty parts visible in a failed comparison: a name "title" with an
// empty value reads "[title]=[]", and no options at all give an empty text.
QString describe(const QVector<Option>& options)
{
    QStringList parts;
    for (const Option& option : options)
        parts << "[" + option.name + "]=[" + option.value + "]";
    return parts.join(' ');
}
}

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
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
        // A carriage return ends a line on its own as well, not just as part of CRLF.
        QTest::newRow("lone CR") << "a=1\rb=2"
                                 << "[a]=[1] [b]=[2]";
        QTest::newRow("quoted name and value") << "\"title\"=\"a b\""
                                               << "[title]=[a b]";
        // The whole run of quotes at each end is expected to go, not just one pair.
        QTest::newRow("runs of quotes") << "\"\"title\"\"=\"\"x\"\""
                                        << "[title]=[x]";
        QTest::newRow("quotes inside stay") << "title=a\"b\"c"
                                            << "[title]=[a\"b\"c]";
        // Kept with an empty value, unlike "a=" below: whether a value is missing is decided
        // before its quotes are taken off.
        QTest::newRow("a value of quotes only") << "title=\"\""
                                                << "[title]=[]";
        // Only the first = separates, so "title=a=b" gives the name "title" and the value "a=b".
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
        // Blanks are part of the name and value. The refusal table relies on this difference:
        // "title " is refused although "title" passes.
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
        // The value "x" is harmless in itself, so these rows test the names.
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
        // "title" with a plain value is accepted further down, so it is the blank that causes the
        // refusal here.
        QTest::newRow("name with a blank") << "title "
                                           << "x" << true;
        QTest::newRow("name with _") << "log_file"
                                     << "/tmp/l" << true;
        // The name is an accepted one, so the escape character in the value must be what is
        // refused.
        QTest::newRow("control character in value") << "title"
                                                    << "a\x1b[2J" << true;
        // Pairs with the "http url value" row below: the same option passes with an http address,
        // so the refusal depends on the protocol in the value.
        QTest::newRow("lavfi protocol in value") << "http-proxy"
                                                 << "av://lavfi:sine" << true;
        QTest::newRow("output ao pcm") << "ao"
                                       << "pcm" << true;
        QTest::newRow("output ao lavc") << "ao"
                                        << "lavc" << true;
        // Each entry of the list counts: an allowed output in front must not let "pcm" through
        // behind it.
        QTest::newRow("output ao pcm after a device output") << "ao"
                                                             << "pulse,pcm" << true;
        QTest::newRow("output ao unknown") << "ao"
                                           << "nonesuch" << true;
        QTest::newRow("output ao with its own options") << "ao"
                                                        << "alsa:device=[file:FILE=|touch /tmp/x]" << true;
        QTest::newRow("output ao with a label") << "ao"
                                                << "@x:alsa" << true;
        // Empty entries in front are refused, while the single trailing comma in "pipewire,pulse,"
        // is accepted below.
        QTest::newRow("output ao empty entries") << "ao"
                                                 << ",,pulse" << true;
        QTest::newRow("output ao by list editing") << "ao-add"
                                                   << "pulse" << true;
        QTest::newRow("output ao appended") << "ao-append"
                                            << "pcm" << true;
        QTest::newRow("output ao upper case") << "AO"
                                              << "PCM" << true;
        QTest::newRow("output vo") << "vo"
                                   << "image" << true;
        QTest::newRow("pcm device") << "audio-device"
                                    << "pcm" << true;
        QTest::newRow("pcm device with a name") << "audio-device"
                                                << "pcm/x" << true;
        QTest::newRow("ALSA pipe device") << "audio-device"
                                          << "alsa/file:FILE=|touch /tmp/x" << true;
        QTest::newRow("ALSA file device") << "audio-device"
                                          << "alsa/file:FILE=/tmp/x,FORMAT=raw" << true;
        // Well formed, but not among the devices in Engine; a device has to match a listed one
        // exactly, as the row with the trailing blank also shows.
        QTest::newRow("unlisted device") << "audio-device"
                                         << "alsa/hw:7" << true;
        QTest::newRow("listed device with a blank") << "audio-device"
                                                    << "alsa/default " << true;
        // The engine's life and outputs.
        for (const char* name : { "idle", "profile", "profile-add", "show-profile", "player-operation-mode", "config",
                 "include", "wid", "o", "of", "ovc", "oac", "ofopts", "ovcopts", "oacopts", "oset-metadata" })
            QTest::newRow(qPrintable(QString("life or outputs: ") + name)) << name << "x" << true;

        // Harmless ones pass, also those that begin like a refused name.
        QTest::newRow("hwdec") << "hwdec"
                               << "auto" << false;
        QTest::newRow("title with =") << "title"
                                      << "a=b" << false;
        QTest::newRow("alsa device") << "audio-device"
                                     << "alsa/default" << false;
        QTest::newRow("automatic device") << "audio-device"
                                          << "auto" << false;
        QTest::newRow("output ao pulse") << "ao"
                                         << "pulse" << false;
        QTest::newRow("output ao alsa") << "ao"
                                        << "alsa" << false;
        QTest::newRow("output ao null") << "ao"
                                        << "null" << false;
        QTest::newRow("outputs in order, the others after") << "ao"
                                                            << "pipewire,pulse," << false;

        // Begins with "ao-" like the refused "ao-add" and "ao-append", but is an option of its
        // own. A check by prefix alone would wrongly refuse it, and likewise the two "-defaults"
        // names below.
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
        const QString reason = FreeformOptions::refusal(name, value, Engine);
        // An empty reason means accepted, so the two sides must differ: for a refused row a
        // non-empty reason gives false != true, which passes.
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
        // A failed query would give an empty list, and the loop over it would then pass without
        // checking anything.
        QVERIFY(names.size() > 500);
        // A misspelt name in the refused list would protect nothing, so each must be an option
        // that this libmpv knows.
        for (const QString& refused : FreeformOptions::refusedNames())
            QVERIFY2(names.contains(refused), qPrintable(refused + " is no option of this libmpv"));

        int aliases = 0;
        for (const QString& name : names) {
            // For an alias, option-info reports the name of the option it stands for; for an
            // ordinary option it reports the same name.
            const QString canonical = mpv::qt::GetPropertyValue(mpv, "option-info/" + name + "/name").toString();
            if (canonical.isEmpty()) {
                QVERIFY2(mpv::qt::IsErrorValue(mpv::qt::GetPropertyValue(mpv, name)),
                    qPrintable(name + " is a property without option information"));
                continue;
            }
            // Only refused options matter here; aliases of accepted ones are free to pass.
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

    // The outputs a line may choose are the engine's own that play to a device.
    void deviceOutputsOfTheEngine()
    {
        mpv::qt::Handle handle = startedEngine();
        QVERIFY(handle.raw());
        const QSet<QString> outputs = FreeformOptions::deviceAudioOutputs(handle.raw());
        const QStringList choices = engineText(handle.raw(), "option-info/ao/choices").split(',');
        // Both outputs must be built into this libmpv, or the loop below would never test that
        // they are left out.
        QVERIFY2(choices.contains("pcm") && choices.contains("lavc"), qPrintable(choices.join(',')));
        for (const QString& output : choices)
            QCOMPARE(outputs.contains(output), output != "pcm" && output != "lavc");
        QVERIFY(outputs.contains("null"));
    }

    // The lines that end the engine or switch its outputs do so when set (the canaries are real).
    void lifeAndOutputCanaries()
    {
        mpv::qt::Handle idle = startedEngine();
        QVERIFY(idle.raw());
        QCOMPARE(mpv_set_property_string(idle.raw(), "idle", "no"), 0);
        // The shutdown follows some time after the property is set, so the event is polled for.
        QVERIFY(QTest::qWaitFor([&]() { return engineEnded(idle.raw()); }, 30000));

        // A second engine is needed because the first has ended.
        mpv::qt::Handle encoding = startedEngine();
        QVERIFY(encoding.raw());
        QCOMPARE(mpv_set_property_string(encoding.raw(), "profile", "encoding"), 0);
        QCOMPARE(engineText(encoding.raw(), "ao"), QString("lavc"));
    }

    // Every option a line may set, with every value its kind offers (each choice of a choice, both values
    // of a flag, each of the engine's profile names for text), leaves the engine with its own outputs, not
    // in its encoding mode, and still playing.
    void noAcceptedLineEndsTheEngineOrChangesItsOutputs()
    {
        mpv::qt::Handle handle = startedEngine();
        mpv_handle* mpv = handle.raw();
        QVERIFY(mpv);
        // Uses this engine's real outputs, with "auto" as the only listed device.
        const FreeformOptions::EngineFacts facts { FreeformOptions::deviceAudioOutputs(mpv), { "auto" } };
        QStringList profiles;
        for (const QVariant& profile : mpv::qt::GetPropertyValue(mpv, "profile-list").toList())
            profiles << profile.toMap().value("name").toString();
        // The profile shown above to switch the output must be among the values tried, or passing
        // would prove little.
        QVERIFY(profiles.contains("encoding"));

        const QStringList watched { "ao", "vo", "o", "idle", "config" };
        QStringList before;
        for (const QString& name : watched)
            before << engineText(mpv, name);

        int tried = 0;
        for (const QString& name : mpv::qt::GetPropertyValue(mpv, "options").toStringList()) {
            // Options of types not handled below get no values and are not tried.
            const QString type = engineText(mpv, "option-info/" + name + "/type");
            QStringList values;
            if (type == "Choice")
                values = mpv::qt::GetPropertyValue(mpv, "option-info/" + name + "/choices").toStringList();
            else if (type == "Flag")
                values = QStringList { "yes", "no" };
            else if (type == "String" || type == "String list")
                values = profiles;
            const QString original = engineText(mpv, "options/" + name);
            bool changed = false;
            for (const QString& value : values) {
                if (!FreeformOptions::refusal(name, value, facts).isEmpty())
                    continue;
                // The call stands before "|| changed" on purpose: the other way round,
                // short-circuiting would skip setting all values after the first success.
                changed = mpv_set_property_string(mpv, name.toUtf8().constData(), value.toUtf8().constData()) >= 0
                    || changed;
                ++tried;
                QStringList now;
                for (const QString& watchedName : watched)
                    now << engineText(mpv, watchedName);
                // Compared after each value, so that a failure names the line that caused it.
                QVERIFY2(now == before, qPrintable(name + "=" + value + ": " + now.join(" ")));
                QVERIFY2(!engineEnded(mpv), qPrintable(name + "=" + value + " ended the engine"));
            }
            // Puts the old value back so that one option's last value does not affect the options
            // after it. "(error)" only marks a failed read and must not be written.
            if (changed && original != "(error)")
                mpv_set_property_string(mpv, name.toUtf8().constData(), original.toUtf8().constData());
        }
        // Guards against a pass in which nearly all values were refused or no option names were
        // read.
        QVERIFY(tried > 500);
        QVERIFY(enginePlays(mpv));
    }
};

// Creates a QCoreApplication, so the test needs no display. The moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestFreeformOptions)
#include "tst_freeformoptions.moc"
