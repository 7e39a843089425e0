#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

// A self-signed certificate for 127.0.0.1 made with openssl for one test: the configuration a local TLS server
// presents, and a client configuration that trusts exactly that certificate.
class TestCertificate {
public:
    TestCertificate();

    bool isValid() const { return !m_certificate.isNull() && !m_key.isNull(); }
    QSslConfiguration serverConfiguration() const;
    QSslConfiguration clientConfiguration() const;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};
