// bundlescript <template> <marker> <resource> <output>
//
// Writes the template to output with every line that holds exactly the marker replaced by the text of
// a resource that this tool's Qt libraries carry (":/qtwebchannel/qwebchannel.js"). Exits 1, with a
// message, when a file cannot be read or written or the marker is missing.
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QWebChannel>

#include <cstdio>

namespace {
int fail(const QString& message)
{
    fprintf(stderr, "bundlescript: %s\n", qPrintable(message));
    return 1;
}
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return fail(QStringLiteral("usage: bundlescript <template> <marker> <resource> <output>"));

    // Referencing the library keeps it linked, and with it the resources it registers at load time.
    QWebChannel channel;
    Q_UNUSED(channel)

    QFile templateFile(args.at(1));
    if (!templateFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(args.at(1)));
    QFile resource(args.at(3));
    if (!resource.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(args.at(3)));

    const QByteArray marker = args.at(2).toUtf8();
    const QByteArray inserted = resource.readAll();
    QByteArray output;
    bool replaced = false;
    for (const QByteArray& line : templateFile.readAll().split('\n')) {
        if (line.trimmed() == marker) {
            output += inserted;
            if (!inserted.endsWith('\n'))
                output += '\n';
            replaced = true;
        } else {
            output += line + '\n';
        }
    }
    output.chop(1);
    if (!replaced)
        return fail(QStringLiteral("marker %1 not found in %2").arg(args.at(2), args.at(1)));

    QSaveFile out(args.at(4));
    if (!out.open(QIODevice::WriteOnly) || out.write(output) != output.size() || !out.commit())
        return fail(QStringLiteral("cannot write %1").arg(args.at(4)));
    return 0;
}
