// Where the program looks for the system bus, which addresses it would ever use (and which sockets the
// entries of a bus address name, for either bus), and that no test process (or program a test starts)
// can see the machine's own system bus.
#include "platform/systembus.h"

#include "platform/busprobe.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {
// What a machine with a system bus would name.
const QString RealSystemBus = QStringLiteral("unix:path=/run/dbus/system_bus_socket");

// "text => kind name", the name's unprintable bytes escaped.
QString described(const BusProbe::Entry& entry)
{
    // Indexed by the entry's socket kind, so the order here has to follow the values of that enum.
    static const char* const kinds[] = { "none", "path", "abstract" };
    QString text = entry.text + " => " + kinds[entry.socket];
    // An entry without a socket ends at its kind. One with an empty name still gets the separating
    // space, so "unix:path=" reads "unix:path= => path " with a blank at the end. Slash and space
    // are left readable; a comma or a zero byte comes out as %2C or %00.
    if (entry.socket != BusProbe::Entry::NoSocket)
        text += " " + QString::fromLatin1(entry.name.toPercentEncoding("/ "));
    return text;
}
}

// Qt Test calls a slot once for each row that its _data slot adds. The last two tests look at the
// environment from inside another process, because what counts there is what gets handed on, not
// what this process holds.
class TestSystemBus : public QObject {
    Q_OBJECT
private slots:
    void address_data()
    {
        // A null string here stands for a variable that names nothing.
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("existing"); // which of the sockets "first" and "second" exist
        QTest::addColumn<QString>("expected"); // "first"/"second" stand for the sockets' addresses

        QTest::newRow("named") << "unix:path=/somewhere" << QStringList() << "unix:path=/somewhere";
        // The variable wins over an existing socket, and the address it names is returned although
        // nothing exists there.
        QTest::newRow("named, a socket exists too")
            << "unix:path=/somewhere" << QStringList { "first" } << "unix:path=/somewhere";
        QTest::newRow("the first socket") << QString() << QStringList { "first" } << "first";
        QTest::newRow("the second socket") << QString() << QStringList { "second" } << "second";
        // With both present the order of the list decides, so swapping the candidates would change
        // the result.
        QTest::newRow("both sockets") << QString() << QStringList { "first", "second" } << "first";
        QTest::newRow("none") << QString() << QStringList() << QString();
    }

    void address()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);

        // Every row gets a directory named after its tag. Sockets made for one row would otherwise
        // still exist in the next, and "none" would find them.
        const QString dir = TestEnvironment::home() + "/" + QTest::currentDataTag();
        const QStringList sockets { dir + "/run/first", dir + "/var/run/second" };
        // Empty plain files are enough, since the lookup goes by existence and does not connect.
        for (const QString& name : existing)
            QVERIFY(TestFiles::write(name == "first" ? sockets.at(0) : sockets.at(1), QByteArray()));
        // The home directory is known only at run time, so the rows carry placeholders. For "both
        // sockets", "first" becomes "unix:path=" followed by the home, "/both sockets/run/first".
        // Other values, the empty one included, are compared as they stand.
        if (expected == "first")
            expected = "unix:path=" + sockets.at(0);
        else if (expected == "second")
            expected = "unix:path=" + sockets.at(1);
        QCOMPARE(SystemBus::addressFrom(variable, sockets), expected);
    }

    void theUsualSockets()
    {
        // The order matters, as the first existing socket is taken. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(SystemBus::defaultSockets(),
            (QStringList { "/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket" }));
    }

    void socketEntry_data()
    {
        QTest::addColumn<QString>("address");
        // The part of the address to connect to, empty where no part is usable.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("path");

        QTest::newRow("socket path") << "unix:path=/run/dbus/system_bus_socket"
                                     << "unix:path=/run/dbus/system_bus_socket"
                                     << "/run/dbus/system_bus_socket";
        // The entry is handed back whole, guid included, while the path stops at the comma.
        QTest::newRow("with a guid") << "unix:path=/tmp/bus,guid=0123abcd"
                                     << "unix:path=/tmp/bus,guid=0123abcd"
                                     << "/tmp/bus";
        QTest::newRow("guid first") << "unix:guid=0123abcd,path=/tmp/bus"
                                    << "unix:guid=0123abcd,path=/tmp/bus"
                                    << "/tmp/bus";
        // Escapes are decoded after the address is split. Decoding first would turn %2C and %3B
        // into separators and cut the path short at "/tmp/a b".
        QTest::newRow("escaped") << "unix:path=/tmp/a%20b%2Cc%3Bd"
                                 << "unix:path=/tmp/a%20b%2Cc%3Bd"
                                 << "/tmp/a b,c;d";
        // An unusable entry is passed over, and the result holds just the matching entry, not the
        // whole list.
        QTest::newRow("second entry") << "tcp:host=localhost,port=1;unix:path=/tmp/bus"
                                      << "unix:path=/tmp/bus"
                                      << "/tmp/bus";
        // Transports that would start a program, or that a local socket cannot reach.
        QTest::newRow("runs a program") << "unixexec:path=/bin/sh,argv1=-c" << QString() << QString();
        QTest::newRow("autolaunch") << "autolaunch:" << QString() << QString();
        QTest::newRow("abstract socket") << "unix:abstract=/tmp/dbus-x" << QString() << QString();
        QTest::newRow("tcp") << "tcp:host=localhost,port=1" << QString() << QString();
        // BusProbe::entries still reports this one as a path with an empty name; here it has to be
        // refused.
        QTest::newRow("empty path") << "unix:path=" << QString() << QString();
        QTest::newRow("no transport") << "path=/tmp/bus" << QString() << QString();
        QTest::newRow("nothing") << QString() << QString() << QString();
    }

    void socketEntry()
    {
        QFETCH(QString, address);
        QFETCH(QString, entry);
        QFETCH(QString, path);

        // A marker that no row uses as a path, which shows whether the output argument was
        // written. It must keep its old value when no entry is found.
        QString found = "untouched";
        QCOMPARE(SystemBus::socketEntry(address, &found), entry);
        QCOMPARE(found, entry.isEmpty() ? QString("untouched") : path);
    }

    // The session bus asks every local socket, by path or abstract name, for its first word; the system
    // bus only sockets by path (socketEntry above).
    void entries_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("socket path") << "unix:path=/tmp/bus" << QStringList { "unix:path=/tmp/bus => path /tmp/bus" };
        QTest::newRow("abstract") << "unix:abstract=/tmp/dbus-x"
                                  << QStringList { "unix:abstract=/tmp/dbus-x => abstract /tmp/dbus-x" };
        QTest::newRow("after a guid") << "unix:guid=0123abcd,path=/tmp/bus"
                                      << QStringList { "unix:guid=0123abcd,path=/tmp/bus => path /tmp/bus" };
        // Within one entry the key that comes first decides: "abstract=a" stands before "path=/b",
        // so the name is "a".
        QTest::newRow("the first of path and abstract")
            << "unix:abstract=a,path=/b" << QStringList { "unix:abstract=a,path=/b => abstract a" };
        // The name is decoded, zero byte included, and must not end at that byte. The comma and
        // the zero byte look escaped here because described() encodes them again; the space shows
        // the decoding.
        QTest::newRow("escaped") << "unix:path=/tmp/a%20b%2Cc%00d"
                                 << QStringList { "unix:path=/tmp/a%20b%2Cc%00d => path /tmp/a b%2Cc%00d" };
        QTest::newRow("empty value") << "unix:path=" << QStringList { "unix:path= => path " };
        // Without an equals sign the key does not count, unlike the empty value above.
        QTest::newRow("a key without a value") << "unix:path" << QStringList { "unix:path => none" };
        QTest::newRow("runs a program") << "unixexec:path=/bin/sh" << QStringList { "unixexec:path=/bin/sh => none" };
        QTest::newRow("no transport") << "path=/tmp/bus" << QStringList { "path=/tmp/bus => none" };
        // The empty piece between the two semicolons is dropped, while entries without a local
        // socket keep their place in the list.
        QTest::newRow("in order") << "tcp:host=localhost,port=1;;unix:path=/a;autolaunch:"
                                  << QStringList { "tcp:host=localhost,port=1 => none", "unix:path=/a => path /a",
                                         "autolaunch: => none" };
        // An empty address gives an empty list, not a list with one empty entry.
        QTest::newRow("nothing") << QString() << QStringList();
    }

    void entries()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, entries);

        QStringList found;
        // Compared as text, so that a failure prints the entries in readable form.
        for (const BusProbe::Entry& entry : BusProbe::entries(address))
            found << described(entry);
        QCOMPARE(found, entries);
    }

    // What every test process sees; the two tests below run it in other processes.
    void environmentHoldsNoSystemBus()
    {
        QCOMPARE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), TestEnvironment::noSystemBus());
        QCOMPARE(SystemBus::address(), TestEnvironment::noSystemBus());
        // /dev/null is not a directory, so no file can ever exist beneath it and no bus can listen
        // there.
        QVERIFY(!QFile::exists("/dev/null/no-system-bus"));
        // Opened under a name of its own, which leaves Qt's shared system bus connection out of
        // it.
        const QDBusConnection bus
            = QDBusConnection::connectToBus(TestEnvironment::noSystemBus(), QStringLiteral("no-system-bus"));
        QVERIFY(!bus.isConnected());
        // Qt keeps a named connection registered until it is given back.
        QDBusConnection::disconnectFromBus(QStringLiteral("no-system-bus"));
    }

    // The test command puts the unusable address in place of whatever the caller's environment names.
    void testCommandHidesTheCallersSystemBus()
    {
        QProcess command;
        // Starts from the full environment, so the script still finds its tools, and replaces just
        // the bus address.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", RealSystemBus);
        command.setProcessEnvironment(environment);
        // printf adds no line break, so the output can be compared with the address exactly.
        command.start(TestEnvironment::sourceDir() + "/tests/support/with-display.sh",
            { "/bin/sh", "-c", "printf %s \"$DBUS_SYSTEM_BUS_ADDRESS\"" });
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(command.readAllStandardOutput()), TestEnvironment::noSystemBus());
    }

    // A test program started by hand, not by the test command, hides it as well.
    void testProcessHidesTheCallersSystemBus()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", RealSystemBus);
        // With this variable inherited, the child would look like one started by the test command.
        environment.remove("ORVELLE_TEST_HOME");
        child.setProcessEnvironment(environment);
        // Naming the one test is essential: without the argument the child would run this test too
        // and start another child in turn.
        child.start(QCoreApplication::applicationFilePath(), { "environmentHoldsNoSystemBus" });
        QVERIFY(child.waitForFinished(60000));
        // Qt Test exits with the number of failed tests, so zero means the child passed. Its
        // output becomes the failure message here.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
    }
};

QTEST_GUILESS_MAIN(TestSystemBus)
#include "tst_systembus.moc"
