/*
 * Checks the conversion between QVariant and mpv_node, the error values, and the shared ownership
 * of an engine handle, partly on hand-built nodes and partly on a live engine with null outputs.
 * Conversions to nodes are compared as text, which describe() builds by walking the node tree. The
 * file defines its own mpv_terminate_destroy, which notes the handle and the calling thread in a
 * locked list before passing the call on. The ownership tests read that list before and after
 * dropping handles, so they see when an engine ends and on which thread.
 */
#include "player/mpvqt.h"

#include "player/mpvlibrary.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariantHash>

#include <mpv/client.h>

#include <climits>

// Every engine end in this process passes through here on its way to libmpv, so a test can count them.
namespace {
// Guards g_terminated, because an engine can be ended on a thread other than the one running the
// test.
QMutex g_terminateLock;
QList<QPair<mpv_handle*, QThread*>> g_terminated;
}

// The entry is added before the real call, so the handle is on record by the time the engine is
// gone. The lock is released first, so a slow shutdown does not block other threads that record or
// count.
extern "C" void mpv_terminate_destroy(mpv_handle* ctx)
{
    using Terminate = void (*)(mpv_handle*);
    // Looked up on the first call and kept. The real function has to come from MpvLibrary as a
    // pointer, since calling it by name here would call this function again.
    static const auto real = reinterpret_cast<Terminate>(MpvLibrary::resolve("mpv_terminate_destroy"));
    {
        QMutexLocker locker(&g_terminateLock);
        g_terminated.append({ ctx, QThread::currentThread() });
    }
    real(ctx);
}

namespace {
// A node as text, so a table row can say what it expects: s"text", f1, i5, d1.5, [..], {key:..}, none.
QString describe(const mpv_node* node)
{
    switch (node->format) {
    case MPV_FORMAT_STRING:
        // A null pointer gets its own text, so a row expecting s"" also proves that the node holds
        // a real, empty C string.
        return node->u.string ? QString("s\"%1\"").arg(QString::fromUtf8(node->u.string)) : QString("s<null>");
    case MPV_FORMAT_FLAG:
        return QString("f%1").arg(node->u.flag);
    case MPV_FORMAT_INT64:
        return QString("i%1").arg(node->u.int64);
    case MPV_FORMAT_DOUBLE:
        return QString("d%1").arg(node->u.double_);
    case MPV_FORMAT_NODE_ARRAY: {
        QStringList parts;
        for (int i = 0; i < node->u.list->num; ++i)
            parts << describe(&node->u.list->values[i]);
        return "[" + parts.join(",") + "]";
    }
    case MPV_FORMAT_NODE_MAP: {
        QStringList parts;
        // Keys are printed in the order the node stores them and are not sorted here, so the map
        // rows check the order the conversion produced.
        for (int i = 0; i < node->u.list->num; ++i)
            parts << QString::fromUtf8(node->u.list->keys[i]) + ":" + describe(&node->u.list->values[i]);
        return "{" + parts.join(",") + "}";
    }
    case MPV_FORMAT_NONE:
        return "none";
    default:
        // An unexpected format shows its number, which makes the failure message of a row
        // readable.
        return QString("format%1").arg(node->format);
    }
}

// The node only borrows the text: the caller's buffer must outlive it, and nothing here frees it.
mpv_node stringNode(char* text)
{
    mpv_node n;
    n.format = MPV_FORMAT_STRING;
    n.u.string = text;
    return n;
}

mpv_node intNode(int64_t value)
{
    mpv_node n;
    n.format = MPV_FORMAT_INT64;
    n.u.int64 = value;
    return n;
}

// A started engine that plays nothing and makes no sound.
mpv::qt::Handle startedEngine()
{
    // The options go in between mpv_create and mpv_initialize, so the engine already starts with
    // null outputs and without reading a configuration file. The returned handle then owns the
    // engine, and no caller ends it by hand.
    mpv_handle* raw = mpv_create();
    mpv_set_option_string(raw, "ao", "null");
    mpv_set_option_string(raw, "vo", "null");
    mpv_set_option_string(raw, "config", "no");
    mpv_initialize(raw);
    return mpv::qt::Handle::wrap(raw);
}

// Counts by address, and a later engine may get the address of an ended one. Only the difference
// between two calls says something about one engine.
int terminations(mpv_handle* raw)
{
    QMutexLocker locker(&g_terminateLock);
    int count = 0;
    for (const auto& entry : g_terminated)
        count += entry.first == raw ? 1 : 0;
    return count;
}
}

// Qt Test runs each private slot as a test and takes the rows for a test from the slot of the same
// name ending in _data. Tests that need an engine start their own, so property changes do not
// carry over.
class TestMpvQt : public QObject {
    Q_OBJECT
private slots:
    void nodeFromVariant_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        // Filled with z before y; a hash has no order of its own, yet the row below expects y
        // first.
        QVariantHash hash;
        hash.insert("z", 1);
        hash.insert("y", true);
        QVariantMap nested;
        nested.insert("list", QVariantList { 1, QStringList { "x" }, QVariantMap { { "k", "v" } } });
        nested.insert("empty", QVariantMap());

        QTest::newRow("string") << QVariant("häh") << "s\"häh\"";
        QTest::newRow("empty string") << QVariant(QString("")) << "s\"\"";
        QTest::newRow("null string") << QVariant(QString()) << "s\"\"";
        QTest::newRow("true") << QVariant(true) << "f1";
        QTest::newRow("false") << QVariant(false) << "f0";
        QTest::newRow("int") << QVariant(-5) << "i-5";
        QTest::newRow("qlonglong") << QVariant(qlonglong(1) << 40) << "i1099511627776";
        // 4294967295 must stay positive; going through a signed 32-bit integer would turn it into
        // -1.
        QTest::newRow("uint") << QVariant(uint(UINT_MAX)) << "i4294967295";
        // The value is 2^63 + 1, and a signed 64-bit integer holds it as 2^63 + 1 - 2^64 =
        // -9223372036854775807.
        QTest::newRow("qulonglong above 2^63 wraps")
            << QVariant(qulonglong(9223372036854775808ULL) + 1) << "i-9223372036854775807";
        QTest::newRow("double") << QVariant(0.25) << "d0.25";
        // A float is not widened to double but gives an empty node; errorsFromTheEngine relies on
        // this for its bad argument.
        QTest::newRow("float is empty") << QVariant(1.5f) << "none";
        QTest::newRow("char is empty") << QVariant::fromValue('c') << "none";
        QTest::newRow("byte array is empty") << QVariant(QByteArray("raw")) << "none";
        QTest::newRow("invalid is empty") << QVariant() << "none";
        QTest::newRow("string list") << QVariant(QStringList { "vf", "add", "crop" }) << "[s\"vf\",s\"add\",s\"crop\"]";
        QTest::newRow("empty list") << QVariant(QVariantList()) << "[]";
        QTest::newRow("empty map") << QVariant(QVariantMap()) << "{}";
        QTest::newRow("map keys ascending") << QVariant(QVariantMap { { "b", 2 }, { "a", 1 } }) << "{a:i1,b:i2}";
        QTest::newRow("hash becomes a sorted map") << QVariant(hash) << "{y:f1,z:i1}";
        QTest::newRow("nested") << QVariant(nested) << "{empty:{},list:[i1,[s\"x\"],{k:s\"v\"}]}";
    }

    void nodeFromVariant()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        mpv::qt::OwnedNode node(value);
        QCOMPARE(describe(node.node()), expected);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("string") << QVariant("text");
        QTest::newRow("bool") << QVariant(true);
        // A qlonglong, because integers travel as 64-bit nodes and come back in that type.
        QTest::newRow("integer") << QVariant(qlonglong(-42));
        QTest::newRow("double") << QVariant(3.5);
        QTest::newRow("list") << QVariant(QVariantList { "a", qlonglong(1), false });
        QTest::newRow("map") << QVariant(QVariantMap { { "k", QVariantList { 2.5 } }, { "j", QVariantMap() } });
    }

    void roundTrip()
    {
        QFETCH(QVariant, value);
        mpv::qt::OwnedNode node(value);
        QCOMPARE(mpv::qt::VariantFromNode(node.node()), value);
    }

    void variantFromNode()
    {
        // Writable arrays, since the node structs take char* and not const char*. They stay on the
        // stack and must outlive the map built from them.
        char a[] = "a", b[] = "b", first[] = "first", second[] = "second";
        mpv_node values[] = { stringNode(first), intNode(7), stringNode(second) };
        char* keys[] = { a, b, a };
        mpv_node_list list { 3, values, keys };
        mpv_node map;
        map.format = MPV_FORMAT_NODE_MAP;
        map.u.list = &list;
        // A repeated key keeps the later value.
        QCOMPARE(mpv::qt::VariantFromNode(&map), QVariant(QVariantMap { { "a", "second" }, { "b", qlonglong(7) } }));

        // A null C string still gives a valid variant of type QString, only with a null string in
        // it, unlike the formats below that give an invalid variant.
        mpv_node nullString = stringNode(nullptr);
        const QVariant fromNull = mpv::qt::VariantFromNode(&nullString);
        QCOMPARE(fromNull.userType(), int(QMetaType::QString));
        QVERIFY(fromNull.toString().isNull());

        mpv_node flag;
        flag.format = MPV_FORMAT_FLAG;
        // Any value other than 0 has to read as true, not just 1.
        flag.u.flag = 5;
        QCOMPARE(mpv::qt::VariantFromNode(&flag), QVariant(true));

        for (mpv_format format : { MPV_FORMAT_NONE, MPV_FORMAT_OSD_STRING, MPV_FORMAT_BYTE_ARRAY }) {
            mpv_node other;
            other.format = format;
            // With no data behind the node, the result has to follow from the format alone.
            other.u.string = nullptr;
            QVERIFY2(!mpv::qt::VariantFromNode(&other).isValid(), qPrintable(QString::number(format)));
        }
    }

    void errorValueConvertsToEmptyValues()
    {
        // An error travels as a valid variant of its own type. A caller that converts it without
        // checking gets an empty or zero value, and one that cares asks IsErrorValue or ErrorCode.
        const QVariant error = mpv::qt::MakeErrorValue(MPV_ERROR_PROPERTY_NOT_FOUND);
        QVERIFY(error.isValid());
        QCOMPARE(QMetaType::typeName(error.userType()), "mpv::qt::ErrorReturn");
        QCOMPARE(mpv::qt::ErrorCode(error), int(MPV_ERROR_PROPERTY_NOT_FOUND));
        QCOMPARE(error.toString(), QString());
        QCOMPARE(error.toBool(), false);
        QCOMPARE(error.toInt(), 0);
        QCOMPARE(error.toLongLong(), 0);
        QCOMPARE(error.toDouble(), 0.0);
        QVERIFY(error.toList().isEmpty());
        QVERIFY(error.toMap().isEmpty());
        // A plain 0 is an ordinary value: the type marks an error, not the number.
        QVERIFY(!mpv::qt::IsErrorValue(QVariant(0)));
    }

    void errorsFromTheEngine()
    {
        mpv::qt::Handle mpv = startedEngine();

        const QVariant unknown = mpv::qt::GetPropertyValue(mpv.raw(), "no-such-property");
        QVERIFY(unknown.isValid());
        QCOMPARE(mpv::qt::ErrorCode(unknown), int(MPV_ERROR_PROPERTY_NOT_FOUND));
        QCOMPARE(unknown.toString(), QString());

        const QVariant command = mpv::qt::RunCommand(mpv.raw(), QStringList { "no-such-command" });
        QVERIFY(mpv::qt::IsErrorValue(command));
        // Only the sign is checked, as libmpv's error codes are negative; the exact code is left
        // open.
        QVERIFY(mpv::qt::ErrorCode(command) < 0);

        // An argument of a type libmpv cannot take arrives as an empty node and is refused.
        const QVariant badArgument = mpv::qt::RunCommand(mpv.raw(), QVariantList { "seek", 1.5f });
        QVERIFY(mpv::qt::IsErrorValue(badArgument));
    }

    void valuesThroughTheEngine()
    {
        mpv::qt::Handle mpv = startedEngine();

        mpv::qt::SetPropertyValue(mpv.raw(), "volume", 42.5);
        QCOMPARE(mpv::qt::GetPropertyValue(mpv.raw(), "volume"), QVariant(42.5));
        mpv::qt::SetPropertyValue(mpv.raw(), "mute", true);
        QCOMPARE(mpv::qt::GetPropertyValue(mpv.raw(), "mute"), QVariant(true));

        // A refused write is silent and leaves the value.
        mpv::qt::SetPropertyValue(mpv.raw(), "volume", "loud");
        QCOMPARE(mpv::qt::GetPropertyValue(mpv.raw(), "volume"), QVariant(42.5));

        // The command's result comes back as the return value. The property is still 42.5, but its
        // expanded text form is 42.
        const QVariant expanded = mpv::qt::RunCommand(mpv.raw(), QStringList { "expand-text", "v=${volume}" });
        QCOMPARE(expanded, QVariant("v=42"));
        QCOMPARE(mpv::qt::GetPropertyValue(mpv.raw(), "playlist").toList(), QVariantList());
    }

    void lastCopyEndsTheEngineOnce()
    {
        mpv::qt::Handle first = startedEngine();
        mpv_handle* raw = first.raw();
        QVERIFY(raw);
        // Earlier engines may have had the same address.
        const int before = terminations(raw);

        mpv::qt::Handle second = first;
        mpv::qt::Handle third;
        third = second;
        first = mpv::qt::Handle();
        second = mpv::qt::Handle();
        QCOMPARE(terminations(raw), before);

        // The last copy goes on another thread, as the renderer's does on the render thread.
        QThread* releaser = QThread::create([copy = third]() mutable { copy = mpv::qt::Handle(); });
        // From here the thread's lambda holds the only copy. The thread has not started yet, so
        // the count must still be unchanged.
        third = mpv::qt::Handle();
        QCOMPARE(terminations(raw), before);
        releaser->start();
        QVERIFY(releaser->wait(30000));
        QCOMPARE(terminations(raw), before + 1);
        {
            // The block frees the lock at its end; terminations() takes the same non-recursive
            // mutex and would deadlock if called inside it.
            QMutexLocker locker(&g_terminateLock);
            QCOMPARE(g_terminated.last().second, releaser);
        }
        delete releaser;
    }

    void emptyHandlesEndNothing()
    {
        // The total is compared here, since there is no engine address to count by.
        const int before = g_terminated.size();
        {
            // The inner block destroys all three handles before the final comparison, so their
            // destructors are part of the test.
            mpv::qt::Handle empty;
            QVERIFY(empty.isEmpty());
            QCOMPARE(empty.raw(), nullptr);
            mpv::qt::Handle copy = empty;
            mpv::qt::Handle wrappedNull = mpv::qt::Handle::wrap(nullptr);
            // A wrapped null does not count as empty although raw() is null, so isEmpty() alone
            // does not tell whether there is an engine.
            QVERIFY(!wrappedNull.isEmpty());
            QCOMPARE(wrappedNull.raw(), nullptr);
        }
        QCOMPARE(g_terminated.size(), before);
    }
};

QTEST_GUILESS_MAIN(TestMpvQt)
#include "tst_mpvqt.moc"
