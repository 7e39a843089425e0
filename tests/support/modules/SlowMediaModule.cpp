// A media module whose load does not end until the test lets it: its root object, made by the module's first use,
// waits until the file named by QUILLON_SLOW_MEDIA_LATCH exists (a minute at most). Its clips sound at once and end
// on the next turn of their thread's event loop; its cues are silent. Each clip player it makes adds a line to the
// latch's name + ".players": when (steady clock, nanoseconds) and on which thread ("main" or the thread's name). Built
// as libquillon-multimedia.so in a folder of its own, for a test that hands the application this module in place of the
// real one.
#include "platform/MediaPlugin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <utility>

namespace {

class InstantClip final : public ClipPlayer {
    Q_OBJECT
public:
    bool open(const QString &path) override { return QFileInfo(path).isFile(); }
    bool play() override
    {
        m_playing = true;
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(m_playing, false))
                Q_EMIT finished();
        });
        return true;
    }
    void stop() override { m_playing = false; }
    bool isPlaying() const override { return m_playing; }

private:
    bool m_playing = false;
};

class SilentCue final : public CuePlayer {
public:
    void setVolume(double) override {}
    void stop() override {}
    void rewindAndPlay() override {}
};

class SlowMediaModule final : public QObject, public MediaPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLON_MEDIA_PLUGIN_IID)
    Q_INTERFACES(MediaPlugin)
public:
    SlowMediaModule()
    {
        const QString latch = qEnvironmentVariable("QUILLON_SLOW_MEDIA_LATCH");
        const QDeadlineTimer bound(60000);
        while (!latch.isEmpty() && !QFileInfo::exists(latch) && !bound.hasExpired())
            QThread::msleep(5);
    }

    std::unique_ptr<ClipPlayer> createClipPlayer() override
    {
        QFile log(qEnvironmentVariable("QUILLON_SLOW_MEDIA_LATCH") + QStringLiteral(".players"));
        if (log.open(QIODevice::Append)) {
            const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
            const qint64 at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
            log.write(QByteArray::number(at) + ' ' +
                      (main ? QByteArray("main") : QThread::currentThread()->objectName().toUtf8()) + '\n');
        }
        return std::make_unique<InstantClip>();
    }
    std::unique_ptr<CuePlayer> createCuePlayer(int, int, const QByteArray &) override
    {
        return std::make_unique<SilentCue>();
    }
};

} // namespace

#include "SlowMediaModule.moc"
