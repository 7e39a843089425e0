#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A private PulseAudio server for tests, without hardware, the desktop's D-Bus or X: a socket in its own runtime
// folder, a null output, and FIFO pipe sources as microphones (the first is made the default). Constructing it points
// this process's sound-server clients at its socket (PULSE_SERVER), before the server runs, so that a test can also
// see what happens without one. pulseaudio's pipe sources read their FIFO only while somebody records: what is written
// while nobody does waits in the pipe for the next recording. PipeWire's read theirs on the graph's clock as a
// microphone would, with silence where nothing was written. Each server has fresh FIFOs.
//
// The server is of the kind the machine has, so that testing never asks for the other one (which would replace the
// desktop's): pulseaudio where it is installed, else PipeWire's PulseAudio server (pipewire, its session manager
// wireplumber and pipewire-pulse, each started privately, with the hardware monitors off). QUILLON_TEST_SOUND_SERVER
// ("pulseaudio" or "pipewire") picks one on a machine that has both.
class PulseTestServer {
public:
    enum class Kind { pulseaudio, pipewire };
    // The kind a server made now would be.
    static Kind kind();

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
    // The process that answers the clients (pulseaudio, or pipewire-pulse).
    qint64 pid() const { return m_process.processId(); }

    // pactl against this server; the output in *out.
    bool pactl(const QStringList &arguments, QString *out = nullptr);
    bool setDefaultSource(const QString &name);
    bool unloadSource(const QString &name);

    // Writes all bytes into the source's FIFO, which is made to hold them (up to 1 MiB), waiting (while processing
    // events) when the pipe is full; false when that lasts beyond timeoutMs.
    bool write(const QString &source, const QByteArray &bytes, int timeoutMs = 5000);

    // The source's FIFO's write end, non-blocking, open until the server is destroyed; -1 where it cannot open.
    int writer(const QString &source);

private:
    QString fifo(const QString &source) const { return m_dir.filePath(QStringLiteral("rt/") + source); }
    QProcessEnvironment environment() const;
    bool startPulseaudio();
    bool startPipewire();
    // Starts one of the PipeWire server's processes, its standard error in the log file named after it.
    bool startPart(QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &env);
    QString logTail(const QString &program) const;

    const Kind m_kind;
    QTemporaryDir m_dir;
    QList<PipeSource> m_sources;
    QProcess m_process; // pulseaudio, or pipewire-pulse
    // The PipeWire server's other processes: the graph, its session manager and the private bus it needs.
    QProcess m_pipewire;
    QProcess m_sessionManager;
    QProcess m_bus;
    QString m_socket;
    QString m_error;
    QHash<QString, int> m_writers; // FIFO write ends, opened non-blocking
};
