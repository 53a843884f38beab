// The codec bookkeeping in the test's own home: the start-up step (version tag, directories, the two
// environment variables, the device id), the registry read from the real engine, the tidying of old codec
// directories (links included), and the decoder choice, as tables over made-up registries and on a clip.
#include "core/fatalexception.h"
#include "player/codecs.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "shared/paths.h"

#include "messagerecorder.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// Checks the codec code from start-up to the choice of decoders for a playing file. The first
// tests pair preinitCodecs() with Uninit() in a new home each time and look at the globals,
// environment variables and files this leaves. From registryAgainstTheEngine() on, one home and
// one running player stay in place until cleanup, and later tests build on what earlier ones left,
// so their order matters. The choice itself is fed with registries and streams written as short
// texts, and its complaints are read back from the recorded log. The last tests load a clip and
// compare the engine's view of the streams with the server's.
Q_DECLARE_METATYPE(StreamInfo)

namespace {
PlayerComponent& player() { return PlayerComponent::Get(); }

// Asks the engine directly, so that the player's own bookkeeping can be checked against an
// independent source.
QVariant engineProperty(const char* name)
{
    return mpv::qt::GetPropertyValue(player().mpvHandle().raw(), QString::fromLatin1(name));
}

// "dec h264 h264 present", "enc ac3 ac3_at external": kind, format, driver, then flags.
CodecDriver codec(const QString& description)
{
    // The first three words go by position, the flags may stand in any order after them. A driver
    // with neither flag is neither installed nor downloadable. Any kind other than "enc" is read
    // as a decoder.
    const QStringList parts = description.split(' ');
    CodecDriver result;
    result.type = parts.value(0) == "enc" ? CodecType::Encoder : CodecType::Decoder;
    result.format = parts.value(1);
    result.driver = parts.value(2);
    result.present = parts.contains("present");
    result.external = parts.contains("external");
    return result;
}

// Keeps the order of the texts, which matters because the choice between two equal candidates
// falls on the first.
QList<CodecDriver> registry(const QStringList& descriptions)
{
    QList<CodecDriver> result;
    for (const QString& description : descriptions)
        result << codec(description);
    return result;
}

// The defaults describe plain stereo at 48 kHz, so a row of the tables names just the value it is
// about.
StreamInfo audio(const QString& codecName, int channels = 2, int sampleRate = 48000)
{
    StreamInfo stream;
    stream.isAudio = true;
    stream.codec = codecName;
    stream.audioChannels = channels;
    stream.audioSampleRate = sampleRate;
    return stream;
}

// Without a size the picture size stays an invalid QSize, which stands for a stream whose
// dimensions are not known yet.
StreamInfo video(const QString& codecName, const QString& profile = QString(), QSize size = QSize())
{
    StreamInfo stream;
    stream.isVideo = true;
    stream.codec = codecName;
    stream.profile = profile;
    stream.videoSize = size;
    return stream;
}

// Encoders get a mark, since a decoder and an encoder can share a driver name: "ac3" and
// "ac3(enc)" stay apart in the expected lists.
QStringList driverNames(const QList<CodecDriver>& codecs)
{
    QStringList names;
    for (const CodecDriver& codec : codecs)
        names << codec.driver + (codec.type == CodecType::Encoder ? "(enc)" : "");
    return names;
}

// Returns the text of the fatal error, or an empty string if the call goes through. Exceptions of
// other types are not caught here and end the test.
QString fatalMessageOfInit()
{
    try {
        Codecs::initCodecs();
    } catch (FatalException& e) {
        return e.message();
    }
    return QString();
}

// The anchors match the whole text strictly: with a dollar sign at the end, an id followed by a
// line break would pass as well.
const QRegularExpression uuidText(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
}

// The slots run in the order they are declared. Those before registryAgainstTheEngine() each start
// from a reset home; those after it share the home, the codec directories and the player that it
// sets up.
class TestCodecs : public QObject {
    Q_OBJECT
private:
    // Worked out at each call, because the root directory follows the home that the running test
    // has set.
    QString idPath() const { return codecsRootPath() + ".device-id"; }

private slots:
    void initTestCase()
    {
        // Installed first, since several tests prove a step by its log message. The engine
        // configuration has to be on disk before the player is started later on.
        MessageRecorder::install();
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
        QVERIFY(SettingsComponent::Get().componentInitialize());
    }

    void cleanupTestCase()
    {
        // Ends the last start-up, the one registryAgainstTheEngine() leaves open for the tests
        // after it.
        Codecs::Uninit();
        MessageRecorder::uninstall();
    }

    // The engine reports no "," in its FFmpeg version here, so the tag is "dummy"; the data directory's
    // name shows the escaping of FFMPEG_EXTERNAL_LIBS, backslashes first.
    void preinitDirectoriesAndEnvironment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "data"
                               << "data";
        QTest::newRow("colon") << "da:ta"
                               << "da\\:ta";
        QTest::newRow("backslash") << "da\\ta"
                                   << "da\\\\ta";
        QTest::newRow("apostrophe") << "it's"
                                    << "it\\'s";
        // Shows the order of the escaping. Doubling the backslash first and then escaping the
        // colon puts three backslashes before the colon; the other way round, the backslash added
        // for the colon would be doubled too and there would be four.
        QTest::newRow("backslash before colon") << "a\\:b"
                                                << "a\\\\\\:b";
        QTest::newRow("blank") << "my data"
                               << "my data";
    }

    void preinitDirectoriesAndEnvironment()
    {
        QFETCH(QString, name);
        QFETCH(QString, escaped);
        TestEnvironment::resetHome();
        const QString home = TestEnvironment::home();
        // Set after the reset and before the start-up, which derives its directories from this
        // variable.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/" + name));

        Codecs::preinitCodecs();

        QCOMPARE(g_codecVersion, QString("dummy"));
        // The directory names on disk are the plain ones; the escaping belongs to the environment
        // variable alone.
        const QString data = home + "/" + name + "/Orvelle Media Player";
        QCOMPARE(codecsRootPath(), data + "/Codecs/");
        QCOMPARE(codecsPath(), data + "/Codecs/dummy-darwin-x86_64/");
        QVERIFY(QFileInfo(codecsPath()).isDir());
        // The helper has a directory of its own beside the codecs, with its own version tag,
        // "unavailable" here.
        QCOMPARE(ktnBinaryPath(), data + "/Codecs/Kestrune-unavailable-darwin-x86_64/Kestrune/Kestrune");
        QCOMPARE(QString::fromUtf8(qgetenv("FFMPEG_EXTERNAL_LIBS")),
            home + "/" + escaped + "/Orvelle Media Player/Codecs/dummy-darwin-x86_64/");

        // The helper's working directory: fresh, private, named by KTN_ROOT, gone at teardown.
        const QString workDir = g_ktnWorkDir;
        QVERIFY(workDir.startsWith(QDir::tempPath() + "/tdx-ktn-"));
        QCOMPARE(QString::fromUtf8(qgetenv("KTN_ROOT")), workDir);
        const QFileInfo info(workDir);
        QVERIFY(info.isDir() && !info.isSymLink());
        // In Qt's permission flags the last two hex digits stand for the group and for others. A
        // directory open to its owner alone has both at zero.
        QCOMPARE(info.permissions() & 0x0077, QFileDevice::Permissions());
        Codecs::Uninit();
        QVERIFY(!QFileInfo::exists(workDir));
    }

    // A link put in the place of the helper's working directory goes as a link at teardown.
    void teardownRemovesALinkNotItsTarget()
    {
        TestEnvironment::resetHome();
        Codecs::preinitCodecs();
        const QString workDir = g_ktnWorkDir;
        const QString target = TestEnvironment::home() + "/target";
        QVERIFY(TestFiles::write(target + "/keep.txt", "keep"));
        // The directory has to be gone before a link can be made under its name.
        QVERIFY(QDir(workDir).removeRecursively());
        QVERIFY(QFile::link(target, workDir));
        Codecs::Uninit();
        // Both checks are needed: exists() follows a link, so by itself it would also report a
        // link with a missing target as gone.
        QVERIFY(!QFileInfo(workDir).isSymLink());
        QVERIFY(!QFileInfo::exists(workDir));
        QVERIFY(QFileInfo::exists(target + "/keep.txt"));
    }

    void deviceId_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kept"); // empty: a new id replaces the file

        // An id in the usual form, 36 characters with its dashes. The rows around it show that
        // only the length decides: 32 to 512 characters are kept whatever they are, as the row of
        // 512 times "x" shows, while 31 or 513 lead to a new id.
        const QByteArray id36 = "0123abcd-0123-4567-89ab-0123456789ab";
        QTest::newRow("missing") << false << QByteArray() << QString();
        QTest::newRow("empty") << true << QByteArray() << QString();
        QTest::newRow("31 characters") << true << QByteArray(31, 'a') << QString();
        QTest::newRow("32 characters") << true << QByteArray(32, 'a') << QString(32, 'a');
        // The line end is kept as part of the id, which is then 37 characters long.
        QTest::newRow("36 and a line end") << true << id36 + "\n" << QString::fromLatin1(id36 + "\n");
        QTest::newRow("512 characters") << true << QByteArray(512, 'x') << QString(512, 'x');
        QTest::newRow("513 characters") << true << QByteArray(513, 'x') << QString();
        // The text ends at the first NUL, so 36 characters remain and pass, and the file keeps the
        // bytes after it.
        QTest::newRow("NUL after the id") << true << id36 + QByteArray(1, '\0') + "rest" << QString::fromLatin1(id36);
        // The file has 61 bytes, but the 20 before the NUL are what counts, and that is too short.
        QTest::newRow("NUL cuts it short")
            << true << QByteArray(20, 'a') + QByteArray(1, '\0') + QByteArray(40, 'b') << QString();
        // Each byte becomes one character. Read as UTF-8 these bytes would be invalid and the id
        // would not survive.
        QTest::newRow("Latin-1 bytes") << true << QByteArray(32, '\xe9') << QString(32, QChar(0xe9));
    }

    void deviceId()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        QFETCH(QString, kept);
        TestEnvironment::resetHome();
        if (fileExists)
            QVERIFY(TestFiles::write(Paths::dataDir("Codecs") + "/.device-id", content));

        // The id is settled by the start-up alone, and the global keeps it after the teardown, so
        // the pair is enough for the checks below.
        Codecs::preinitCodecs();
        Codecs::Uninit();

        QFile file(idPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // A new id has the UUID form and is stored as the bare text without a line end.
        if (kept.isEmpty()) {
            QVERIFY2(uuidText.match(g_deviceId).hasMatch(), qPrintable(g_deviceId));
            QCOMPARE(stored, g_deviceId.toLatin1());
        } else {
            QCOMPARE(g_deviceId, kept);
            // A file with an accepted id is left as it was, byte for byte, including anything
            // behind a NUL.
            QCOMPARE(stored, content);
        }
        // A second start keeps the id.
        const QString first = g_deviceId;
        Codecs::preinitCodecs();
        Codecs::Uninit();
        QCOMPARE(g_deviceId, first);
    }

    // The start-up itself does not throw. It leaves the failed value empty, and initCodecs()
    // raises the error later; with two failures the device id is reported first.
    void fatalStartMessages_data()
    {
        QTest::addColumn<bool>("idUnreadable");
        QTest::addColumn<bool>("noWorkDir");
        QTest::addColumn<QString>("message");
        QTest::newRow("device id unreadable") << true << false << "Could not read device-id.";
        QTest::newRow("no working directory") << false << true << "Could not create KTN working directory.";
        QTest::newRow("both: the device id first") << true << true << "Could not read device-id.";
    }

    void fatalStartMessages()
    {
        QFETCH(bool, idUnreadable);
        QFETCH(bool, noWorkDir);
        QFETCH(QString, message);
        TestEnvironment::resetHome();
        // A directory in the file's place can be neither read nor replaced (the tests may run as root).
        if (idUnreadable)
            QVERIFY(QDir().mkpath(Paths::dataDir("Codecs") + "/.device-id"));
        // Kept so that the variable can be put back straight after the start-up, before any
        // comparison can leave the function early and pass the bad directory on to later tests.
        const QByteArray tmp = qgetenv("TMPDIR");
        if (noWorkDir)
            qputenv("TMPDIR", QFile::encodeName(TestEnvironment::home() + "/no/such/dir"));
        Codecs::preinitCodecs();
        qputenv("TMPDIR", tmp);
        // An unset variable also reads as empty. In that case it is removed again, because a
        // variable set to an empty text is not the same as one that is not set.
        if (tmp.isEmpty())
            qunsetenv("TMPDIR");

        // Each failure leaves its own value empty and does not touch the other, and KTN_ROOT
        // follows the working directory in both cases.
        QCOMPARE(g_ktnWorkDir.isEmpty(), noWorkDir);
        QCOMPARE(QString::fromUtf8(qgetenv("KTN_ROOT")), g_ktnWorkDir);
        QCOMPARE(g_deviceId.isEmpty(), idUnreadable);
        QCOMPARE(fatalMessageOfInit(), message);
        Codecs::Uninit();
    }

    void convertCodecList_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QStringList>("expected");
        // Built up in steps: the same codec without a family, then with the family "lavc". Both
        // are accepted, while an entry of another family is left out.
        const QVariantMap h264 { { "codec", "h264" }, { "driver", "h264" } };
        QVariantMap lavc = h264;
        lavc.insert("family", "lavc");
        QVariantMap other { { "family", "mediacodec" }, { "codec", "hevc" }, { "driver", "hevc_mc" } };
        QTest::newRow("no family") << QVariantList { h264 } << QStringList { "h264:h264" };
        QTest::newRow("lavc family") << QVariantList { lavc } << QStringList { "h264:h264" };
        QTest::newRow("other family skipped") << QVariantList { other, h264 } << QStringList { "h264:h264" };
        // An entry without keys is not dropped: it becomes a driver with an empty format and an
        // empty name, written ":" here.
        QTest::newRow("missing keys read as empty") << QVariantList { QVariantMap() } << QStringList { ":" };
        QTest::newRow("not a list") << QVariantList() << QStringList();
    }

    void convertCodecList()
    {
        QFETCH(QVariantList, list);
        QFETCH(QStringList, expected);
        QStringList actual;
        // The leading colons reach the function under test; without them the name would mean this
        // slot. The type comes from the caller, not from the list, and whatever the engine lists
        // counts as present and not external.
        for (const CodecDriver& codec : ::convertCodecList(list, CodecType::Encoder)) {
            QCOMPARE(codec.type, CodecType::Encoder);
            QVERIFY(codec.present && !codec.external);
            actual << codec.format + ":" + codec.driver;
        }
        QCOMPARE(actual, expected);
    }

    // The driver's name decides: a known suffix makes a system codec, and its type is the text
    // after the first underscore, so "pcm_s16le_at" gives "s16le_at" and not "at". The whitelists
    // then look at the kind as well. The file name joins the driver, the kind and the version tag:
    // "eac3_at", "decoder" and "dummy" give "eac3_at_decoder.dummy".
    void codecDriverOperations_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("systemType");
        QTest::addColumn<bool>("audioWhitelisted");
        QTest::addColumn<bool>("videoWhitelisted");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("software decoder") << "dec h264 h264" << false << "" << false << false << "h264_decoder.dummy";
        QTest::newRow("whitelisted audio")
            << "dec eac3 eac3_at" << true << "at" << true << false << "eac3_at_decoder.dummy";
        QTest::newRow("type after the first _")
            << "dec pcm_s16le pcm_s16le_at" << true << "s16le_at" << false << false << "pcm_s16le_at_decoder.dummy";
        QTest::newRow("whitelisted video")
            << "dec h264 h264_mmal" << true << "mmal" << false << true << "h264_mmal_decoder.dummy";
        QTest::newRow("video list is for decoders")
            << "enc h264 h264_mmal" << true << "mmal" << false << false << "h264_mmal_encoder.dummy";
        QTest::newRow("audio encoder list is empty")
            << "enc eac3 eac3_at" << true << "at" << false << false << "eac3_at_encoder.dummy";
        QTest::newRow("helper encoder") << "enc ac3 ac3_ktn" << true << "ktn" << false << false
                                        << "ac3_ktn_encoder.dummy";
        QTest::newRow("cuvid") << "dec hevc hevc_cuvid" << true << "cuvid" << false << false
                               << "hevc_cuvid_decoder.dummy";
        QTest::newRow("suffix is case-sensitive")
            << "dec aac aac_AT" << false << "" << false << false << "aac_AT_decoder.dummy";
        QTest::newRow("suffix must end the name")
            << "dec aac aac_at2" << false << "" << false << false << "aac_at2_decoder.dummy";
    }

    void codecDriverOperations()
    {
        QFETCH(QString, description);
        // No flags are given, as these answers depend on the kind and the name, not on whether the
        // codec is installed.
        const CodecDriver driver = codec(description);
        QTEST(driver.isSystemCodec(), "system");
        QTEST(driver.getSystemCodecType(), "systemType");
        QTEST(driver.isWhitelistedSystemAudioCodec(), "audioWhitelisted");
        QTEST(driver.isWhitelistedSystemVideoCodec(), "videoWhitelisted");
        QTEST(driver.getFileName(), "fileName");
        QCOMPARE(driver.getPath(), codecsPath() + driver.getFileName());
    }

    // A single pair of names differs between the two sides: "dca" and "dts". A name already in the
    // target form comes back unchanged, as does "aac".
    void nameMapping()
    {
        QCOMPARE(Codecs::zolvaneNameToFF("dca"), QString("dts"));
        QCOMPARE(Codecs::zolvaneNameToFF("dts"), QString("dts"));
        QCOMPARE(Codecs::zolvaneNameFromFF("dts"), QString("dca"));
        QCOMPARE(Codecs::zolvaneNameFromFF("dca"), QString("dca"));
        QCOMPARE(Codecs::zolvaneNameFromFF("aac"), QString("aac"));
    }

    // From here on the player runs, started the way the program starts it.
    void registryAgainstTheEngine()
    {
        TestEnvironment::resetHome();
        // Not paired with Uninit() here: the directories and the registry stay in use until
        // cleanupTestCase().
        Codecs::preinitCodecs();
        QVERIFY(player().componentInitialize());
        QVERIFY(player().mpvHandle().raw());

        const QList<CodecDriver> decoders = ::convertCodecList(engineProperty("decoder-list"), CodecType::Decoder);
        const QList<CodecDriver> encoders = ::convertCodecList(engineProperty("encoder-list"), CodecType::Encoder);
        // Without these lower limits, two empty lists would agree with each other and the
        // comparisons below would prove nothing.
        QVERIFY(decoders.size() > 10);
        QVERIFY(encoders.size() > 5);

        const QList<CodecDriver>& cached = Codecs::getCachedCodecList();
        // The registry opens with two made-up entries, a decoder and an encoder, both named
        // "dummy". They are marked as downloadable but not installed, which gives the update and
        // choice tests something to fetch.
        QCOMPARE(driverNames(cached.mid(0, 2)), (QStringList { "dummy", "dummy(enc)" }));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(cached.at(i).format, QString("dummy"));
            QVERIFY(!cached.at(i).present && cached.at(i).external);
        }
        // After these two come the engine's decoders and then its encoders, in the engine's order.
        QCOMPARE(driverNames(cached.mid(2)), driverNames(decoders + encoders));
        for (const CodecDriver& entry : cached.mid(2))
            QVERIFY(entry.present && !entry.external);

        // The page gets the same drivers as maps.
        const QVariantList published = player().installedCodecDrivers();
        // The two made-up entries are not shown to the page, so the size is the sum of the
        // engine's lists alone. The type is a number there: 0 for a decoder, 1 for an encoder.
        QCOMPARE(published.size(), decoders.size() + encoders.size());
        const QVariantMap first = published.first().toMap();
        QCOMPARE(first.value("type"), QVariant(0));
        QCOMPARE(first.value("format").toString(), decoders.first().format);
        QCOMPARE(first.value("driver").toString(), decoders.first().driver);
        QCOMPARE(first.value("present"), QVariant(true));
        QCOMPARE(first.value("external"), QVariant(false));
        QCOMPARE(published.last().toMap().value("type"), QVariant(1));
        QCOMPARE(published.last().toMap().value("driver").toString(), encoders.last().driver);

        // The answer is yes even for a name no decoder has.
        QVERIFY(player().checkCodecSupport("no-such-codec"));
        QVERIFY(player().checkCodecSupport("mpeg2video"));
    }

    void installedDecoderCodecs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count"); // -1: as many times as the engine has decoders of that format
        // The many raw PCM formats are folded into a single "pcm" and no longer appear under their
        // own names; the Blu-ray and DVD kinds are the exceptions below.
        QTest::newRow("pcm layouts as one") << "pcm" << 1;
        QTest::newRow("no single pcm layout") << "pcm_s16le" << 0;
        QTest::newRow("blu-ray pcm keeps its name") << "pcm_bluray" << -1;
        QTest::newRow("dvd pcm keeps its name") << "pcm_dvd" << -1;
        QTest::newRow("dts as the server names it") << "dca" << -1;
        QTest::newRow("not under FFmpeg's name") << "dts" << 0;
        QTest::newRow("repeated names stay") << "aac" << -1;
    }

    void installedDecoderCodecs()
    {
        QFETCH(QString, name);
        QFETCH(int, count);
        if (count < 0) {
            // The engine knows the format by FFmpeg's name, so "dca" has to be looked up as "dts"
            // before its decoders can be counted.
            const QString format = Codecs::zolvaneNameToFF(name);
            count = Codecs::findCodecsByFormat(
                ::convertCodecList(engineProperty("decoder-list"), CodecType::Decoder), CodecType::Decoder, format)
                        .size();
            // A count of 0 would let the comparison below pass for a format the engine does not
            // have.
            QVERIFY2(count >= 1, qPrintable(format));
        }
        // One entry per decoder, not per format, so a format with two decoders appears twice.
        QCOMPARE(player().installedDecoderCodecs().count(name), count);
        if (name == "aac")
            QVERIFY(count >= 2); // aac and aac_fixed
    }

    // Codec directories of other versions go; a link among them goes as a link, and what it points to stays.
    void oldDirectoriesRemoved()
    {
        const QString root = codecsRootPath();
        const QString outside = TestEnvironment::home() + "/outside";
        QVERIFY(TestFiles::write(outside + "/keep.txt", "keep"));
        // Three cases by name: another platform, the helper's current version, and an old version
        // for this platform. Just the last may go.
        for (const char* dir : { "dummy-linux-x86_64", "Kestrune-unavailable-darwin-x86_64", "b,c-darwin-x86_64" })
            QVERIFY(QDir().mkpath(root + dir));
        QVERIFY(TestFiles::write(root + "b,c-darwin-x86_64/old_decoder.dummy", "old"));
        // One link lies inside the old directory and one stands in the place of an old directory.
        // Following either of them would delete the file outside.
        QVERIFY(QFile::link(outside, root + "b,c-darwin-x86_64/inner-link"));
        QVERIFY(QFile::link(outside, root + "6.0-darwin-x86_64"));

        // Messages are searched from this point on, so the log of earlier tests cannot satisfy the
        // checks.
        const int mark = MessageRecorder::mark();
        Codecs::initCodecs();

        QDir rootDir(root);
        // The System flag also lists links whose target is missing, so a leftover link could not
        // hide. Hidden files are not asked for, which keeps the device id file out of the list.
        QStringList left = rootDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        left.sort();
        QCOMPARE(
            left, (QStringList { "Kestrune-unavailable-darwin-x86_64", "dummy-darwin-x86_64", "dummy-linux-x86_64" }));
        QVERIFY(!QFileInfo(root + "6.0-darwin-x86_64").isSymLink());
        // The directory outside still holds its file, so neither link was followed.
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList { "keep.txt" });
        QVERIFY(MessageRecorder::contains(mark, "Deleting old directory:  \"" + root + "b,c-darwin-x86_64\""));
        QVERIFY(MessageRecorder::contains(mark, "Deleting old directory:  \"" + root + "6.0-darwin-x86_64\""));
        QVERIFY(!MessageRecorder::contains(mark, "dummy-linux-x86_64"));
    }

    // A codec file the engine does not report as loaded puts its codec on the update list; with no
    // endpoint nothing is fetched and the update ends.
    void strayCodecFileStartsAnUpdate_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("retried");
        // The file name is that of the registry's made-up decoder, which is not reported as
        // loaded. Upper and lower case matter in these paths: "Codecs" and "codecs" are two
        // directories on a case-sensitive file system.
        QTest::newRow("in the versioned directory") << "Codecs/dummy-darwin-x86_64/dummy_decoder.dummy" << true;
        QTest::newRow("in an old directory of codecs/") << "codecs/old/dummy_decoder.dummy" << false;
        QTest::newRow("not a codec of the registry") << "codecs/old/nothing_decoder.dummy" << false;
    }

    void strayCodecFileStartsAnUpdate()
    {
        QFETCH(QString, file);
        QFETCH(bool, retried);
        const QString path = Paths::dataDir() + "/" + file;
        QVERIFY(TestFiles::write(path, "stray"));
        // The third row's file has no driver in the registry, so it gives no reason for an update.
        const bool known = file.contains("dummy_decoder");

        const int mark = MessageRecorder::mark();
        Codecs::initCodecs();
        if (known) {
            // The closing quote right after the name shows that the list ends with this codec.
            QVERIFY(MessageRecorder::contains(mark, "Updating some codecs: dummy_decoder\""));
            // The update finishes through the event loop, after initCodecs() has returned, so its
            // end is awaited before the failure is looked for.
            QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "Codec update finished."), 30000);
            QVERIFY(MessageRecorder::contains(mark, "Codec download failed."));
        } else {
            QVERIFY(!MessageRecorder::contains(mark, "Updating some codecs"));
        }
        // Only a file in the directory of the current version counts as a broken download and is
        // fetched again. In an old directory it just names a codec to update and stays where it
        // is.
        QCOMPARE(MessageRecorder::contains(mark, "Retrying download."), retried);
        // The broken file in the codec directory is removed so that it can be fetched again.
        QCOMPARE(QFileInfo::exists(path), !retried);
        // Clears away a file that was left in place, so that the next row starts without it.
        QFile::remove(path);
    }

    void chooseCodecs_data()
    {
        QTest::addColumn<QStringList>("codecs");
        // The stream type is registered with Q_DECLARE_METATYPE at the top so that a list of them
        // can be a column.
        QTest::addColumn<QList<StreamInfo>>("streams");
        QTest::addColumn<bool>("ac3");
        QTest::addColumn<bool>("systemVideo");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("critical");

        // Several decoders compete for "aac" and "eac3" here, including system ones, and the two
        // "dummy" entries stand for codecs that can be downloaded but are not installed.
        const QStringList typical { "dec dummy dummy external", "enc dummy dummy external", "dec h264 h264 present",
            "dec aac aac present", "dec aac aac_fixed present", "dec aac aac_at present", "dec eac3 eac3 present",
            "dec eac3 eac3_at present", "enc ac3 ac3 present" };
        const QList<StreamInfo> h264Aac { video("h264", "high", QSize(1920, 1080)), audio("aac") };

        QTest::newRow("typical item") << typical << h264Aac << false << false << QStringList { "h264", "aac" }
                                      << QStringList();
        // Both decoders are present and eac3_at comes on the whitelist, yet the software one wins.
        QTest::newRow("software before a whitelisted system decoder")
            << typical << QList<StreamInfo> { audio("eac3") } << false << false << QStringList { "eac3" }
            << QStringList();
        // An installed system decoder from the whitelist is preferred to software that would have
        // to be downloaded first.
        QTest::newRow("whitelisted system before an absent decoder")
            << QStringList { "dec eac3 eac3 external", "dec eac3 eac3_at present" }
            << QList<StreamInfo> { audio("eac3") } << false << false << QStringList { "eac3_at" } << QStringList();
        // Being present is not enough for a system decoder: aac_at is not on the whitelist, so the
        // stream ends up without a decoder.
        QTest::newRow("system decoder not whitelisted")
            << QStringList { "dec aac aac_at present" } << QList<StreamInfo> { audio("aac") } << false << false
            << QStringList() << QStringList { "no decoder for \"aac\"" };
        QTest::newRow("first of two present decoders")
            << QStringList { "dec aac aac_fixed present", "dec aac aac present" } << QList<StreamInfo> { audio("aac") }
            << false << false << QStringList { "aac_fixed" } << QStringList();
        QTest::newRow("only an on-demand decoder") << typical << QList<StreamInfo> { audio("dummy") } << false << false
                                                   << QStringList { "dummy" } << QStringList();

        // The same pair is used with the setting off and on. Off, the installed system decoder is
        // passed over in favour of a download; on, it is taken.
        const QStringList mmal { "dec h264 h264_mmal present", "dec h264 h264 external" };
        QTest::newRow("system video decoders off") << mmal << QList<StreamInfo> { video("h264", "main") } << false
                                                   << false << QStringList { "h264" } << QStringList();
        QTest::newRow("system video decoders on") << mmal << QList<StreamInfo> { video("h264", "main") } << false
                                                  << true << QStringList { "h264_mmal" } << QStringList();
        // The profile "high 10" turns the usual rule round: a whitelisted system decoder is ruled
        // out even with the setting on, and the next row takes an unlisted one even with the
        // setting off.
        QTest::newRow("high 10 drops a whitelisted system decoder")
            << QStringList { "dec h264 h264_mmal present", "dec h264 h264 present" }
            << QList<StreamInfo> { video("h264", "high 10") } << false << true << QStringList { "h264" }
            << QStringList();
        QTest::newRow("high 10 lifts an unlisted system decoder")
            << QStringList { "dec h264 h264_at present" } << QList<StreamInfo> { video("h264", "high 10") } << false
            << false << QStringList { "h264_at" } << QStringList();
        QTest::newRow("the helper's decoders are never used")
            << QStringList { "dec h264 h264_ktn present" } << QList<StreamInfo> { video("h264", "high 10") } << false
            << true << QStringList() << QStringList { "no decoder for \"h264\"" };
        QTest::newRow("h264_mf with a known picture size")
            << QStringList { "dec h264 h264_mf present" }
            << QList<StreamInfo> { video("h264", "main", QSize(640, 360)) } << false << false
            << QStringList { "h264_mf" } << QStringList();
        // The size is left at its invalid default, so the one difference from the row above, apart
        // from the name, is the unknown picture size.
        QTest::newRow("h264_mf without a picture size")
            << QStringList { "dec h264 h264_mf present" } << QList<StreamInfo> { video("h264", "main") } << false
            << false << QStringList() << QStringList { "no decoder for \"h264\"" };

        // Each of these rows changes one value of the helper's defaults, two channels at 48000 Hz,
        // so its result comes from that value alone.
        const QStringList aacMf { "dec aac aac_mf present" };
        QTest::newRow("aac_mf, 8 channels") << aacMf << QList<StreamInfo> { audio("aac", 8) } << false << false
                                            << QStringList { "aac_mf" } << QStringList();
        QTest::newRow("aac_mf, 6 channels") << aacMf << QList<StreamInfo> { audio("aac", 6) } << false << false
                                            << QStringList() << QStringList { "no decoder for \"aac\"" };
        QTest::newRow("aac_mf, 96 kHz") << aacMf << QList<StreamInfo> { audio("aac", 2, 96000) } << false << false
                                        << QStringList { "aac_mf" } << QStringList();
        QTest::newRow("aac_mf, 7999 Hz") << aacMf << QList<StreamInfo> { audio("aac", 2, 7999) } << false << false
                                         << QStringList { "aac_mf" } << QStringList();
        QTest::newRow("aac_mf, 8000 Hz") << aacMf << QList<StreamInfo> { audio("aac", 2, 8000) } << false << false
                                         << QStringList() << QStringList { "no decoder for \"aac\"" };
        QTest::newRow("aac_mf, rate unknown") << aacMf << QList<StreamInfo> { audio("aac", 2, 0) } << false << false
                                              << QStringList() << QStringList { "no decoder for \"aac\"" };

        // Neither the audio nor the video flag is set, which is what marks a stream as a subtitle
        // here. With no audio stream there is also nothing to encode, so the AC3 encoder is not
        // chosen although it was asked for and is in the registry.
        StreamInfo subtitle;
        subtitle.codec = "subrip";
        QTest::newRow("subtitles are skipped")
            << typical << QList<StreamInfo> { subtitle } << true << false << QStringList() << QStringList();
        QTest::newRow("unidentified codec, no encoder looked for")
            << typical << QList<StreamInfo> { audio("") } << true << false << QStringList()
            << QStringList { "unidentified codec" };
        // A stream without a decoder is reported and the walk goes on with the next one.
        QTest::newRow("no candidate; the other streams still chosen")
            << typical << QList<StreamInfo> { audio("opus"), video("h264") } << false << false << QStringList { "h264" }
            << QStringList { "no decoder for \"opus\"" };

        // The encoder is appended after the decoders and does not replace the decoder, as the
        // audio has to be decoded first.
        QTest::newRow("AC3 encoder after the decoders")
            << typical << h264Aac << true << false << QStringList { "h264", "aac", "ac3(enc)" } << QStringList();
        QTest::newRow("AC3 encoder even without a decoder")
            << QStringList { "enc ac3 ac3 present" } << QList<StreamInfo> { audio("opus") } << true << false
            << QStringList { "ac3(enc)" } << QStringList { "no decoder for \"opus\"" };
        // Traced through: "first" is noted as downloadable, ac3_at is passed over as a system
        // codec, "second" replaces "first", then the installed "ac3" wins and ends the walk, so
        // "later" is not looked at.
        QTest::newRow("AC3: the last downloadable, then a present one stops the walk")
            << QStringList { "enc ac3 first external", "enc ac3 ac3_at present", "enc ac3 second external",
                   "enc ac3 ac3 present", "enc ac3 later present" }
            << QList<StreamInfo> { audio("aac") } << true << false << QStringList { "ac3(enc)" }
            << QStringList { "no decoder for \"aac\"" };
        // Without an installed software encoder the walk reaches the end, and the downloadable one
        // noted last is used.
        QTest::newRow("AC3: a later downloadable replaces an earlier one")
            << QStringList { "dec aac aac present", "enc ac3 first external", "enc ac3 ac3_at present",
                   "enc ac3 second external" }
            << QList<StreamInfo> { audio("aac") } << true << false << QStringList { "aac", "second(enc)" }
            << QStringList();
        QTest::newRow("AC3: none") << QStringList { "dec aac aac present", "enc ac3 ac3_at present" }
                                   << QList<StreamInfo> { audio("aac") } << true << false << QStringList { "aac" }
                                   << QStringList { "no AC3 encoder available" };
    }

    void chooseCodecs()
    {
        QFETCH(QStringList, codecs);
        QFETCH(QList<StreamInfo>, streams);
        QFETCH(bool, ac3);
        QFETCH(bool, systemVideo);
        QFETCH(QStringList, critical);
        PlaybackInfo info;
        info.streams = streams;
        info.ac3Transcoding = ac3;

        const int mark = MessageRecorder::mark();
        // The registry is passed in, so neither the engine's codecs nor the stored setting play a
        // part in these rows.
        QTEST(driverNames(Codecs::chooseCodecs(info, registry(codecs), systemVideo)), "chosen");
        QVERIFY(MessageRecorder::contains(
            mark, QString("Using system video decoders: ") + (systemVideo ? "true" : "false")));
        // Each known complaint is cut out of its message from its first word to the end, in the
        // order logged. Comparing the whole list also catches a complaint that no row asked for.
        QStringList problems;
        for (const QString& message : MessageRecorder::since(mark)) {
            for (const char* text : { "no decoder for", "unidentified codec", "no AC3 encoder available" }) {
                if (message.contains(text))
                    problems << message.mid(message.indexOf(text));
            }
        }
        QCOMPARE(problems, critical);
    }

    // The setting is hidden and off on this platform; the choice reads it at each call.
    void systemVideoSetting()
    {
        QVERIFY(!useSystemVideoDecoders());
        SettingsComponent::Get().setValue("main", "useSystemVideoCodecs", true);
        QVERIFY(useSystemVideoDecoders());
        // Put back to off so that the tests after this one choose as before.
        SettingsComponent::Get().setValue("main", "useSystemVideoCodecs", false);
        QVERIFY(!useSystemVideoDecoders());
    }

    // On a generated clip the player hands the chosen decoders to the engine once the tracks are known, and
    // the server's description of the video stream gives its profile.
    void decodersOfAPlayingClip()
    {
        const QString clip = TestMedia::videoWithAudio(20);
        QVERIFY(!clip.isEmpty());
        // The description differs from the file on purpose: the clip has stereo AAC at 48000 Hz,
        // but the server claims "dca" with 6 channels. Whichever value turns up later tells which
        // source was used.
        const QVariantMap media { { "Part",
            QVariantList { QVariantMap { { "Stream",
                QVariantList { QVariantMap { { "index", 0 }, { "codec", "h264" }, { "profile", "high 10" },
                                   { "width", 1920 }, { "height", 1080 } },
                    QVariantMap {
                        { "index", 1 }, { "codec", "dca" }, { "profile", "lc" }, { "channels", 6 } } } } } } } };
        const int mark = MessageRecorder::mark();
        player().load(TestMedia::url(clip), QVariantMap { { "autoplay", true } }, QVariantMap { { "media", media } });
        // The decoder is chosen by the file's tracks, "aac" and not "dts". The engine gets one
        // joined list for video and audio alike, so both properties read the same.
        QTRY_COMPARE_WITH_TIMEOUT(engineProperty("vd"), QVariant("h264,aac"), 30000);
        QCOMPARE(engineProperty("ad"), QVariant("h264,aac"));
        QTRY_VERIFY_WITH_TIMEOUT(player().state() == PlayerComponent::Playing, 30000);
        QVERIFY(MessageRecorder::contains(mark, "h264profile: \"high 10\""));
        // The profile is taken over for the video stream alone; the audio profile from the
        // description must not show up.
        QVERIFY(!MessageRecorder::contains(mark, "\"lc\""));

        const PlaybackInfo info = player().getPlaybackInfo();
        QCOMPARE(info.streams.size(), 2);
        QVERIFY(info.streams.at(0).isVideo && !info.streams.at(0).isAudio);
        QCOMPARE(info.streams.at(0).profile, QString("high 10"));
        QVERIFY(info.streams.at(0).videoSize.width() > 0);
        QVERIFY(info.streams.at(1).isAudio);
        // The engine's 2 channels replace the 6 from the description once the tracks are known.
        QCOMPARE(info.streams.at(1).audioChannels, 2);
        QCOMPARE(info.streams.at(1).audioSampleRate, 48000);
        QVERIFY(info.streams.at(1).profile.isEmpty());

        player().stop();
        // The next test needs an engine with no file open, so the stop is followed to its end.
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("idle-active").toBool(), 20000);
    }

    // Before the engine has opened a file, the streams come from the server's description.
    void streamsFromTheServer()
    {
        // With no tracks in the engine, the description of the item loaded by the test before is
        // the source, so this test depends on that one.
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("track-list").toList().isEmpty(), 20000);
        const PlaybackInfo info = player().getPlaybackInfo();
        // As the last item queued was described.
        QCOMPARE(info.streams.size(), 2);
        const StreamInfo video = info.streams.at(0);
        QVERIFY(video.isVideo && !video.isAudio);
        QCOMPARE(video.codec, QString("h264"));
        QCOMPARE(video.profile, QString("high 10"));
        QCOMPARE(video.videoSize, QSize(1920, 1080));
        const StreamInfo audio = info.streams.at(1);
        QVERIFY(audio.isAudio && !audio.isVideo);
        // The server's "dca" is turned into FFmpeg's "dts" on the way in, so that it can be
        // matched against the decoders.
        QCOMPARE(audio.codec, QString("dts"));
        QCOMPARE(audio.audioChannels, 6);
        // The description gives no sampling rate, and a missing number reads as 0. The same goes
        // for the picture size of the audio stream, which is 0 by 0 and not an invalid size.
        QCOMPARE(audio.audioSampleRate, 0);
        QCOMPARE(audio.videoSize, QSize(0, 0));
    }
};

QTEST_GUILESS_MAIN(TestCodecs)
#include "tst_codecs.moc"
