#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A private PulseAudio server for tests, without hardware, D-Bus or X: a socket in its own runtime folder, a null
// output, and FIFO pipe sources as microphones (the first is made the default). Constructing it points this
// process's sound-server clients at its socket (PULSE_SERVER), before the server runs, so that a test can also see
// what happens without one. The pipe sources read their FIFO only while somebody records: what is written while
// nobody does waits in the pipe (up to 64 KiB) for the next recording. Each server has fresh FIFOs.
class PulseTestServer {
public:
    struct PipeSource {
        QString name;
        int rate = 16000;
        int channels = 1; // s16le samples
    };

    explicit PulseTestServer(QList<PipeSource> sources);
    ~PulseTestServer();

    PulseTestServer(const PulseTestServer &) = delete;
    PulseTestServer &operator=(const PulseTestServer &) = delete;

    // Starts the server and waits until it accepts clients; on failure error() says why.
    bool start();
    const QString &error() const { return m_error; }
    // SIGKILL, as a crash would.
    void kill();

    // pactl against this server; the output in *out.
    bool pactl(const QStringList &arguments, QString *out = nullptr);
    bool setDefaultSource(const QString &name);
    bool unloadSource(const QString &name);

    // Writes all bytes into the source's FIFO, waiting (while processing events) when the pipe is full; false when
    // that lasts beyond timeoutMs.
    bool write(const QString &source, const QByteArray &bytes, int timeoutMs = 5000);

private:
    QString fifo(const QString &source) const { return m_dir.filePath(QStringLiteral("rt/") + source); }
    int writer(const QString &source);

    QTemporaryDir m_dir;
    QList<PipeSource> m_sources;
    QProcess m_process;
    QString m_socket;
    QString m_error;
    QHash<QString, int> m_writers; // FIFO write ends, opened non-blocking
};
