#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A self-signed certificate for 127.0.0.1, made with openssl in dir, for a local https server.
namespace TestCertificate {
struct Pair {
    QSslCertificate certificate;
    QSslKey key;
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};
Pair make(const QString& dir, const QString& name);
// Makes this process's connections accept servers that present the certificate.
void trust(const QSslCertificate& certificate);
}
