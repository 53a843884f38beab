/*
 * Runs the openssl tool to make a key and a self-signed certificate, loads both, and can add the
 * certificate to this process's default TLS configuration.
 */
#include "testcertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

TestCertificate::Pair TestCertificate::make(const QString& dir, const QString& name)
{
    QDir().mkpath(dir);
    const QString certificatePath = dir + "/" + name + ".crt";
    const QString keyPath = dir + "/" + name + ".key";
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The address stands in subjectAltName as an IP entry because clients match a numeric host
    // against that.
    openssl.start("openssl",
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certificatePath });
    Pair pair;
    // A missing openssl, a timeout and an error exit all give the null pair, which callers detect
    // with isNull().
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return pair;
    QFile certificate(certificatePath);
    QFile key(keyPath);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return pair;
    pair.certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
    pair.key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    return pair;
}

void TestCertificate::trust(const QSslCertificate& certificate)
{
    // Sockets take the default configuration when they are created, so call this before making the
    // connections that need it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
