// The lower layers (core, shared, platform) include nothing from the subsystems above them: those
// hand values in or connect to the lower layers' signals.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A new folder under src/ has to be entered in one of these two lists. A lower folder missing here
// is not scanned, and an include that resolves to a folder missing from upperLayers is not
// reported.
const QStringList lowerLayers = { "core", "shared", "platform" };
const QStringList upperLayers = { "app", "settings", "ui", "system", "display", "power", "taskbar", "player", "input" };

// The folder under src/ that an include line of a file in folder names, or an empty text when it
// names none (a system or Qt header, or no include at all). Both "dir/file.h" and a bare "file.h"
// beside the including file are resolved against the tree at root; a missing "dir/file.h" names dir.
QString includedFolder(const QString& root, const QString& folder, const QString& line)
{
    // Static, so the pattern is compiled once for all the lines scanned. The anchor allows blanks
    // alone before the hash, which is why a commented-out include does not match. Capture 1 is the
    // path without its quotes or brackets.
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"));
    const QRegularExpressionMatch match = include.match(line);
    if (!match.hasMatch())
        return QString();
    const QString path = QDir::cleanPath(match.captured(1));
    // The root is tried first, then the including file's own folder. For
    // "../input/inputcomponent.h" in platform the first try leaves the tree and finds nothing; the
    // second cleans to root/input/inputcomponent.h, which gives "input".
    for (const QString& base : { root, root + '/' + folder }) {
        const QString resolved = QDir::cleanPath(base + '/' + path);
        if (!QFileInfo::exists(resolved))
            continue;
        const QString relative = QDir(root).relativeFilePath(resolved);
        // A header that exists outside root belongs to no layer. From core, "../../outside.h"
        // becomes "../outside.h" relative to root and ends here.
        if (relative.startsWith(QLatin1String("..")))
            return QString();
        // The first path part is the layer, however deep the header lies. A header directly in
        // root gives its own file name, which matches no layer.
        return relative.section('/', 0, 0);
    }
    // A header that is not there (yet) still names its folder.
    const QString first = path.section('/', 0, 0);
    // The directory check keeps system headers out: "sys/stat.h" names a folder only if root has a
    // "sys" directory. A bare name such as "QObject" has no slash and gives an empty text.
    return path.contains('/') && QFileInfo(root + '/' + first).isDir() ? first : QString();
}

// "file:line: include" for every include of a lower-layer file that reaches an upper layer.
QStringList upwardIncludes(const QString& root)
{
    QStringList found;
    for (const QString& folder : lowerLayers) {
        // Takes files of every extension at any depth. A folder that does not exist simply yields
        // no files, so callers that need a real scan must check the folders themselves.
        QDirIterator it(root + '/' + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile source(file);
            if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
                // An unreadable file counts as a finding; skipping it silently would let the
                // layering test pass without having looked at it.
                found << file + ": cannot be read";
                continue;
            }
            // Keeps nested folders: core/deeper/reader.cpp gives "core/deeper", so that a bare
            // include is looked up beside the file and not in core itself.
            const QString fileFolder = QFileInfo(QDir(root).relativeFilePath(file)).path();
            int number = 0;
            while (!source.atEnd()) {
                const QString line = QString::fromUtf8(source.readLine()).trimmed();
                ++number;
                // The empty text for "no folder" is not in upperLayers, so ordinary lines drop out
                // here. The line is inserted last, so a percent sequence in it is not taken for a
                // placeholder.
                if (upperLayers.contains(includedFolder(root, fileFolder, line)))
                    found << QStringLiteral("%1:%2: %3").arg(QDir(root).relativeFilePath(file)).arg(number).arg(line);
            }
        }
    }
    return found;
}
}

class TestLayering : public QObject {
    Q_OBJECT
private slots:
    // The resolver on a small tree of its own, so that the scan of the real one can fail.
    void includedFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper with folder") << "core"
                                           << "#include \"settings/settingscomponent.h\""
                                           << "settings";
        QTest::newRow("angle brackets") << "shared"
                                        << "#include <player/playercomponent.h>"
                                        << "player";
        QTest::newRow("spaces after the hash") << "core"
                                               << "#  include \"ui/sandrelwindow.h\""
                                               << "ui";
        QTest::newRow("through the parent") << "platform"
                                            << "#include \"../input/inputcomponent.h\""
                                            << "input";
        QTest::newRow("bare beside the file") << "platform"
                                              << "#include \"screensaver.h\""
                                              << "platform";
        QTest::newRow("same layer") << "core"
                                    << "#include \"core/log.h\""
                                    << "core";
        QTest::newRow("Qt header") << "core"
                                   << "#include <QObject>"
                                   << "";
        QTest::newRow("missing file of an upper folder") << "core"
                                                         << "#include \"settings/nothing.h\""
                                                         << "settings";
        QTest::newRow("outside the tree") << "core"
                                          << "#include \"../../outside.h\""
                                          << "";
        QTest::newRow("not an include") << "core"
                                        << "// #include \"settings/settingscomponent.h\""
                                        << "";
    }
    void includedFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString root = tree.path() + "/src";
        for (const char* file : { "settings/settingscomponent.h", "player/playercomponent.h", "ui/sandrelwindow.h",
                 "input/inputcomponent.h", "platform/screensaver.h", "core/log.h" }) {
            QVERIFY(QDir().mkpath(QFileInfo(root + '/' + file).path()));
            QFile header(root + '/' + file);
            QVERIFY(header.open(QIODevice::WriteOnly));
        }
        QFile outside(tree.path() + "/outside.h");
        QVERIFY(outside.open(QIODevice::WriteOnly));
        // The leading colons reach the free function; without them the name would mean this test
        // slot.
        QCOMPARE(::includedFolder(root, folder, line), expected);
    }

    void upwardIncludeIsFound()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString root = tree.path() + "/src";
        // core/log.h is not created either: its include takes the missing-header path and resolves
        // to "core", which is allowed. The extra folder level proves that the scan descends.
        QVERIFY(QDir().mkpath(root + "/settings") && QDir().mkpath(root + "/core/deeper"));
        QFile(root + "/settings/settingscomponent.h").open(QIODevice::WriteOnly);
        QFile source(root + "/core/deeper/reader.cpp");
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("#include \"core/log.h\"\n#include <QString>\n#include \"settings/settingscomponent.h\"\n");
        source.close();
        QCOMPARE(upwardIncludes(root),
            QStringList { "core/deeper/reader.cpp:3: #include \"settings/settingscomponent.h\"" });
    }

    void lowerLayersIncludeNothingAbove()
    {
        const QString root = QStringLiteral(ORVELLE_TEST_SOURCE_DIR) + "/src";
        // Must come before the scan, since a renamed or missing folder would yield no files and so
        // no findings, and the test would pass on nothing.
        for (const QString& folder : lowerLayers + upperLayers)
            QVERIFY2(QFileInfo(root + '/' + folder).isDir(), qPrintable(folder));
        const QStringList found = upwardIncludes(root);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
