#include "player/mpvlibrary.h"

#include <QAtomicInt>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <mpv/client.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>

namespace {
int loadedObjectCount()
{
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* data) { return ++*static_cast<int*>(data), 0; }, &count);
    return count;
}

bool isMapped(const QString& name) { return dlopen(name.toLatin1().constData(), RTLD_LAZY | RTLD_NOLOAD); }
}

// The engine's library is loaded by the program itself, on first use, one library at a time.
class tst_MpvLibrary : public QObject {
    Q_OBJECT
private slots:
    // Runs first: this executable links what the program links.
    void notLoadedBeforeFirstUse()
    {
        QVERIFY(!MpvLibrary::isLoaded());
        QVERIFY2(!isMapped(MpvLibrary::fileName()), "the engine's library was linked, not loaded on first use");
    }

    void eachStepLoadsOneLibrary()
    {
        const QStringList order = MpvLibrary::loadOrder();
        QVERIFY2(order.size() > 1, "no dependency order was written at build time");
        QCOMPARE(order.last(), MpvLibrary::fileName());
        QStringList distinct = order;
        QCOMPARE(distinct.removeDuplicates(), 0);
        // A library loaded before the ones it needs would map them too, inside one long hold of the loader's
        // lock; the whole point of the order is that this never happens. A library that does not name all it
        // needs (libtheoraenc) cannot be loaded alone: the first step that needs it maps it as well.
        QStringList failed;
        int failures = 0;
        for (const QString& name : order) {
            const int before = loadedObjectCount();
            const bool last = name == MpvLibrary::fileName();
            if (last) {
                QVERIFY(MpvLibrary::load());
            } else if (!dlopen(name.toLatin1().constData(), RTLD_LAZY | RTLD_LOCAL)) {
                failed << name;
                ++failures;
            }
            const int mapped = loadedObjectCount() - before;
            const int pending = failed.size();
            failed.erase(std::remove_if(failed.begin(), failed.end(), isMapped), failed.end());
            QVERIFY2(mapped <= 1 + pending - failed.size(), qPrintable(name + " mapped libraries it needs"));
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(' ')));
        QVERIFY2(failures < order.size() / 10, qPrintable(QString::number(failures) + " libraries failed to load"));
    }

    void firstCallLoadsTheLibrary()
    {
        // The major version of the client API this was built against is the one that answers.
        QCOMPARE(mpv_client_api_version() >> 16, MPV_CLIENT_API_VERSION >> 16);
        QVERIFY(isMapped(MpvLibrary::fileName()));
        QVERIFY(MpvLibrary::resolve("mpv_create"));
        QVERIFY(MpvLibrary::resolve("mpv_create") != reinterpret_cast<void*>(&mpv_create));
        QVERIFY(!MpvLibrary::resolve("no_such_function"));

        mpv_handle* mpv = mpv_create();
        QVERIFY(mpv);
        QCOMPARE(mpv_set_option_string(mpv, "ao", "null"), 0);
        QCOMPARE(mpv_initialize(mpv), 0);
        char* idle = mpv_get_property_string(mpv, "idle-active");
        QCOMPARE(QByteArray(idle), QByteArray("yes"));
        mpv_free(idle);
        QCOMPARE(QByteArray(mpv_error_string(MPV_ERROR_PROPERTY_NOT_FOUND)), QByteArray("property not found"));
        mpv_terminate_destroy(mpv);
    }

    // Callers that race for the first load wait for the one load; this runs in a process of its own so
    // that nothing has loaded the library yet.
    void concurrentFirstCalls()
    {
        if (qEnvironmentVariableIsSet("TST_MPVLIBRARY_RACE")) {
            MpvLibrary::loadInBackground();
            QList<QThread*> threads;
            QAtomicInt created;
            for (int i = 0; i < 4; ++i) {
                threads << QThread::create([&created]() {
                    if (mpv_handle* mpv = mpv_create()) {
                        created.ref();
                        mpv_terminate_destroy(mpv);
                    }
                });
                threads.last()->start();
            }
            for (QThread* thread : threads) {
                QVERIFY(thread->wait(120000));
                delete thread;
            }
            QCOMPARE(created.loadRelaxed(), 4);
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TST_MPVLIBRARY_RACE", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), { "concurrentFirstCalls" });
        QVERIFY(child.waitForFinished(180000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_MpvLibrary)
#include "tst_mpvlibrary.moc"
