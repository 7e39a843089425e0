#include "platform/linux/PulseAudioInput.h"

#include <QMetaObject>

#include "platform/linux/PulseLibrary.h"

// Named here too, though the header brings it: this file uses its names itself.
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Only reached through a connection, which exists once the library is loaded.
const PulseLibrary &pulse()
{
    return *PulseLibrary::get();
}

// No reply within this time counts as no server; it bounds every wait of the calling thread.
constexpr pa_usec_t kReplyTimeout = 2 * PA_USEC_PER_SEC;
// The server hands captured audio over in pieces of about this length.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

struct SourceInfo {
    QString name;
    QString description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool monitor = false;
};

SourceInfo toSourceInfo(const pa_source_info &info)
{
    return SourceInfo{QString::fromUtf8(info.name), QString::fromUtf8(info.description ? info.description : ""),
                      info.sample_spec, info.channel_map, info.monitor_of_sink != PA_INVALID_INDEX};
}

AudioInput::SampleFormat toSampleFormat(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8:
        return AudioInput::SampleFormat::uint8;
    case PA_SAMPLE_S16LE:
        return AudioInput::SampleFormat::int16;
    case PA_SAMPLE_S32LE:
        return AudioInput::SampleFormat::int32;
    default:
        // Every other encoding the server converts for us without loss.
        return AudioInput::SampleFormat::float32;
    }
}

pa_sample_format_t toPulse(AudioInput::SampleFormat format)
{
    switch (format) {
    case AudioInput::SampleFormat::uint8:
        return PA_SAMPLE_U8;
    case AudioInput::SampleFormat::int16:
        return PA_SAMPLE_S16LE;
    case AudioInput::SampleFormat::int32:
        return PA_SAMPLE_S32LE;
    case AudioInput::SampleFormat::float32:
        return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_FLOAT32LE;
}

const QString kNoDevice = QStringLiteral("没有可用的音频输入设备");

} // namespace

// The server connection. Its mainloop thread runs every libpulse callback while holding the loop's lock; the
// owner's thread takes that lock for each call and waits for replies with a bounded wait. A connection made ahead has
// no owner until an input adopts it: what happens before is not reported, the owner's first refresh reads it.
class PulseAudioInput::Connection {
public:
    explicit Connection(PulseAudioInput *owner)
        : m_owner(owner)
        , m_loop(pulse().pa_threaded_mainloop_new())
    {
        pulse().pa_threaded_mainloop_set_name(m_loop, "quillon-audio");
        pulse().pa_threaded_mainloop_start(m_loop);
    }

    ~Connection()
    {
        {
            Lock lock(m_loop);
            dropContext();
        }
        pulse().pa_threaded_mainloop_stop(m_loop);
        pulse().pa_threaded_mainloop_free(m_loop);
    }

    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop *loop)
            : m_loop(loop)
        {
            pulse().pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pulse().pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    pa_threaded_mainloop *loop() const { return m_loop; }

    // With the lock held.
    void adopt(PulseAudioInput *owner) { m_owner = owner; }

    // With the lock held: connected (again, when the server went away) or false.
    bool ensureConnected()
    {
        if (m_context && pulse().pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return true;
        // The server went away and this call comes before the owner heard of it: dropping the context here would
        // leave the owner's notice with no capture to report lost and silence the context's own notice. So this call
        // tells the owner, as the context would have.
        PulseAudioInput *owner = m_owner;
        if (m_stream && owner) {
            const quint64 generation = m_generation;
            QMetaObject::invokeMethod(
                owner, [owner, generation] { owner->reportLoss(generation); }, Qt::QueuedConnection);
        }
        if (m_contextReady && owner)
            QMetaObject::invokeMethod(
                owner, [owner] { owner->serverLost(); }, Qt::QueuedConnection);
        dropContext();
        pa_proplist *props = pulse().pa_proplist_new();
        pulse().pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillon");
        pulse().pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "Quillon");
        m_context = pulse().pa_context_new_with_proplist(pulse().pa_threaded_mainloop_get_api(m_loop), "Quillon", props);
        pulse().pa_proplist_free(props);
        if (!m_context)
            return false;
        pulse().pa_context_set_state_callback(m_context, &Connection::contextStateChanged, this);
        // Never start a server of our own: a desktop without one (or with PipeWire) must stay as it is.
        if (pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
        waitFor([this] {
            const pa_context_state_t state = pulse().pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (pulse().pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            dropContext();
            return false;
        }
        m_contextReady = true;
        pulse().pa_context_set_subscribe_callback(m_context, &Connection::subscriptionEvent, this);
        if (pa_operation *op = pulse().pa_context_subscribe(
                m_context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                nullptr))
            pulse().pa_operation_unref(op);
        return true;
    }

    // With the lock held and connected. The lists' answers below are kept until the server announces a change of its
    // sources or of itself (the default source), which it does for every change once the context subscribed; an
    // announcement that comes while a request runs leaves its answer unkept. A start asks afresh (fresh): a default
    // switched a moment before has its announcement still on the way.
    std::optional<QString> defaultSource(bool fresh = false)
    {
        if (m_knownDefault && !fresh)
            return m_knownDefault;
        const quint64 announcements = m_announcements;
        std::optional<QString> name;
        run(pulse().pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                if (info)
                    *static_cast<std::optional<QString> *>(userdata) =
                        QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
            },
            &name));
        if (name && announcements == m_announcements)
            m_knownDefault = name;
        return name;
    }

    // With the lock held and connected; nullopt when the server did not answer.
    std::optional<QList<SourceInfo>> sources()
    {
        if (m_knownSources)
            return m_knownSources;
        const quint64 announcements = m_announcements;
        struct Reply {
            QList<SourceInfo> sources;
            bool complete = false;
        } reply;
        run(pulse().pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *reply = static_cast<Reply *>(userdata);
                if (eol > 0)
                    reply->complete = true;
                else if (eol == 0 && info)
                    reply->sources.append(toSourceInfo(*info));
            },
            &reply));
        if (!reply.complete)
            return std::nullopt;
        if (announcements == m_announcements)
            m_knownSources = reply.sources;
        return reply.sources;
    }

    // With the lock held and connected. From the list kept, while one is, else asked: a chord's press that opens the
    // microphone asks the server for the stream alone, since on a crowded machine each answer of the server's can come
    // a scheduling turn late.
    std::optional<SourceInfo> source(const QString &name)
    {
        if (m_knownSources)
            for (const SourceInfo &known : *m_knownSources)
                if (known.name == name)
                    return known;
        std::optional<SourceInfo> found;
        const QByteArray utf8 = name.toUtf8();
        run(pulse().pa_context_get_source_info_by_name(
            m_context, utf8.constData(),
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                if (eol == 0 && info)
                    *static_cast<std::optional<SourceInfo> *>(userdata) = toSourceInfo(*info);
            },
            &found));
        return found;
    }

    // With the lock held and connected: a record stream pinned to the source, or the error's description.
    std::optional<QString> startStream(const SourceInfo &source, const Format &format, BufferHandler handler)
    {
        const pa_sample_spec spec{toPulse(format.sampleFormat), uint32_t(format.sampleRate),
                                  uint8_t(format.channelCount)};
        if (!pulse().pa_sample_spec_valid(&spec))
            return QStringLiteral("音频输入格式无效");
        pa_channel_map map = source.map;
        if (map.channels != spec.channels)
            pulse().pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

        pa_proplist *props = pulse().pa_proplist_new();
        pulse().pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Quillon");
        m_stream = pulse().pa_stream_new_with_proplist(m_context, "Quillon", &spec, &map, props);
        pulse().pa_proplist_free(props);
        if (!m_stream)
            return QStringLiteral("无法打开音频输入设备");
        m_handler = std::move(handler);
        m_streamReady = false;
        ++m_generation;
        pulse().pa_stream_set_state_callback(m_stream, &Connection::streamStateChanged, this);
        pulse().pa_stream_set_read_callback(m_stream, &Connection::streamReadable, this);

        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pulse().pa_usec_to_bytes(kFragment, &spec));
        // Pinned: without this the server moves the capture to a new default microphone behind our back.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const QByteArray device = source.name.toUtf8();
        if (pulse().pa_stream_connect_record(m_stream, device.constData(), &attr, flags) < 0) {
            dropStream();
            return QStringLiteral("无法打开音频输入设备");
        }
        waitFor([this] {
            const pa_stream_state_t state = pulse().pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pulse().pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            const bool gone = pulse().pa_context_errno(m_context) == PA_ERR_NOENTITY;
            dropStream();
            return gone ? kNoDevice : QStringLiteral("无法打开音频输入设备");
        }
        m_streamReady = true;
        return std::nullopt;
    }

    // With the lock held. No handler call follows.
    void dropStream()
    {
        if (!m_stream)
            return;
        m_handler = nullptr;
        m_streamReady = false;
        ++m_generation;
        pulse().pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pulse().pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pulse().pa_stream_get_state(m_stream)))
            pulse().pa_stream_disconnect(m_stream);
        pulse().pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    // With the lock held.
    void dropContext()
    {
        forgetAnswers();
        dropStream();
        if (!m_context)
            return;
        m_contextReady = false;
        pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
        pulse().pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pulse().pa_context_disconnect(m_context);
        pulse().pa_context_unref(m_context);
        m_context = nullptr;
    }

    bool hasStream() const { return m_stream != nullptr; }
    quint64 generation() const { return m_generation; }

private:
    // With the lock held: waits until done() holds or the reply time has passed.
    void waitFor(const std::function<bool()> &done)
    {
        struct Deadline {
            pa_threaded_mainloop *loop;
            bool passed = false;
        } deadline{m_loop};
        pa_time_event *timer = pulse().pa_context_rttime_new(
            m_context, pulse().pa_rtclock_now() + kReplyTimeout,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                auto *deadline = static_cast<Deadline *>(userdata);
                deadline->passed = true;
                pulse().pa_threaded_mainloop_signal(deadline->loop, 0);
            },
            &deadline);
        while (!done() && !deadline.passed)
            pulse().pa_threaded_mainloop_wait(m_loop);
        if (timer)
            pulse().pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    }

    // With the lock held: runs one request to its end; a request that timed out never calls back later.
    void run(pa_operation *op)
    {
        if (!op)
            return;
        pulse().pa_operation_set_state_callback(
            op,
            [](pa_operation *, void *loop) {
                pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
            },
            m_loop);
        waitFor([op] { return pulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pulse().pa_operation_cancel(op);
        pulse().pa_operation_unref(op);
    }

    static void contextStateChanged(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        pulse().pa_threaded_mainloop_signal(self->m_loop, 0);
        if (self->m_contextReady && !PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(context))) {
            self->m_contextReady = false;
            if (PulseAudioInput *owner = self->m_owner)
                QMetaObject::invokeMethod(
                    owner, [owner] { owner->serverLost(); }, Qt::QueuedConnection);
        }
    }

    static void subscriptionEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SERVER)
            return;
        auto *self = static_cast<Connection *>(userdata);
        self->forgetAnswers();
        PulseAudioInput *owner = self->m_owner;
        // One refresh answers a burst of events.
        if (owner && !owner->m_refreshPending.exchange(true))
            QMetaObject::invokeMethod(
                owner, [owner] { owner->refresh(); }, Qt::QueuedConnection);
    }

    static void streamStateChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        pulse().pa_threaded_mainloop_signal(self->m_loop, 0);
        if (stream != self->m_stream || !self->m_streamReady || PA_STREAM_IS_GOOD(pulse().pa_stream_get_state(stream)))
            return;
        // Killed by the server: its source went away (a pinned stream is not moved) or the server failed.
        self->m_streamReady = false;
        PulseAudioInput *owner = self->m_owner;
        const quint64 generation = self->m_generation;
        QMetaObject::invokeMethod(
            owner, [owner, generation] { owner->streamLost(generation); }, Qt::QueuedConnection);
    }

    static void streamReadable(pa_stream *stream, size_t, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        while (pulse().pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pulse().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (no data) is dropped: the server lost that audio before we could read it.
            if (data && self->m_handler && stream == self->m_stream)
                self->m_handler(QByteArray(static_cast<const char *>(data), qsizetype(bytes)));
            pulse().pa_stream_drop(stream);
        }
    }

    // With the lock held.
    void forgetAnswers()
    {
        ++m_announcements;
        m_knownSources.reset();
        m_knownDefault.reset();
    }

    PulseAudioInput *m_owner;
    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    bool m_contextReady = false;
    pa_stream *m_stream = nullptr;
    bool m_streamReady = false;
    quint64 m_generation = 0;
    BufferHandler m_handler;
    quint64 m_announcements = 0;
    std::optional<QList<SourceInfo>> m_knownSources;
    std::optional<QString> m_knownDefault;
};

// The connection made ahead, until an input takes it. Never destroyed: the thread that makes it may still run when
// the process ends.
struct PulseAudioInput::Ahead {
    std::mutex mutex;
    std::condition_variable made;
    bool pending = false;
    std::unique_ptr<Connection> connection;
};

PulseAudioInput::Ahead &PulseAudioInput::ahead()
{
    static auto *slot = new Ahead;
    return *slot;
}

void PulseAudioInput::connectAhead()
{
    Ahead &slot = ahead();
    {
        const std::lock_guard lock(slot.mutex);
        if (slot.pending || slot.connection)
            return;
        slot.pending = true;
    }
    // The library loads on the thread too: the start calls this as the icon shows, while the main thread waits for the
    // tray to paint it, and a load there would hold the paint back (it took up to 110 ms on a loaded machine).
    std::thread([&slot] {
        std::unique_ptr<Connection> connection;
        if (PulseLibrary::get()) {
            connection = std::make_unique<Connection>(nullptr);
            Connection::Lock lock(connection->loop());
            // The sources and the default are asked too: the input's first refresh and the session's first facts,
            // which the coordinator waits for, then find them known.
            if (connection->ensureConnected()) {
                connection->sources();
                connection->defaultSource();
            }
        }
        {
            const std::lock_guard lock(slot.mutex);
            slot.connection = std::move(connection);
            slot.pending = false;
        }
        slot.made.notify_all();
    }).detach();
}

PulseAudioInput::PulseAudioInput(QObject *parent)
    : AudioInput(parent)
{
    {
        Ahead &slot = ahead();
        std::unique_lock lock(slot.mutex);
        slot.made.wait(lock, [&slot] { return !slot.pending; });
        m_connection = std::move(slot.connection);
    }
    if (m_connection) {
        Connection::Lock lock(m_connection->loop());
        m_connection->adopt(this);
    } else if (PulseLibrary::get()) {
        // Without the client library there is no connection, and every call answers as without a server.
        m_connection = std::make_unique<Connection>(this);
    }
    // Connect now, so that changes are watched from the start; what the server has is the baseline.
    m_refreshPending = true;
    refresh();
}

PulseAudioInput::~PulseAudioInput()
{
    // Its stream goes with the context, and no handler call follows.
    m_connection.reset();
}

QList<AudioInput::Device> PulseAudioInput::devices() const
{
    QList<Device> out;
    Connection *connection = m_connection.get();
    if (!connection)
        return out;
    Connection::Lock lock(connection->loop());
    if (!connection->ensureConnected())
        return out;
    for (const SourceInfo &source : connection->sources().value_or(QList<SourceInfo>()))
        if (!source.monitor)
            out.append(Device{source.name, source.description, int(source.spec.channels)});
    return out;
}

QString PulseAudioInput::defaultDeviceId() const
{
    Connection *connection = m_connection.get();
    if (!connection)
        return {};
    Connection::Lock lock(connection->loop());
    if (!connection->ensureConnected())
        return {};
    return connection->defaultSource().value_or(QString());
}

AudioInput::Format PulseAudioInput::format(const QString &deviceId) const
{
    Connection *connection = m_connection.get();
    if (!connection)
        return {};
    Connection::Lock lock(connection->loop());
    if (!connection->ensureConnected())
        return {};
    const QString name = deviceId.isEmpty() ? connection->defaultSource(true).value_or(QString()) : deviceId;
    if (name.isEmpty())
        return {};
    const std::optional<SourceInfo> source = connection->source(name);
    if (!source)
        return {};
    return Format{int(source->spec.rate), int(source->spec.channels), toSampleFormat(source->spec.format)};
}

std::optional<QString> PulseAudioInput::start(const QString &deviceId, const Format &format, BufferHandler handler)
{
    stop();
    Connection *connection = m_connection.get();
    if (!connection)
        return kNoDevice;
    Connection::Lock lock(connection->loop());
    if (!connection->ensureConnected())
        return kNoDevice;
    const QString name = deviceId.isEmpty() ? connection->defaultSource(true).value_or(QString()) : deviceId;
    const std::optional<SourceInfo> source = name.isEmpty() ? std::nullopt : connection->source(name);
    if (!source)
        return kNoDevice;
    return connection->startStream(*source, format, std::move(handler));
}

void PulseAudioInput::stop()
{
    Connection *connection = m_connection.get();
    if (!connection)
        return;
    Connection::Lock lock(connection->loop());
    connection->dropStream();
}

void PulseAudioInput::refresh()
{
    m_refreshPending = false;
    const QList<Device> devices = this->devices();
    const QString defaultId = defaultDeviceId();
    if (devices == m_lastDevices && defaultId == m_lastDefault)
        return;
    m_lastDevices = devices;
    m_lastDefault = defaultId;
    Q_EMIT devicesChanged();
}

void PulseAudioInput::streamLost(quint64 generation)
{
    {
        Connection::Lock lock(m_connection->loop());
        if (!m_connection->hasStream() || m_connection->generation() != generation)
            return;
    }
    reportLoss(generation);
}

void PulseAudioInput::reportLoss(quint64 generation)
{
    // The stream's end and the server's end both report one lost capture.
    if (generation == m_reportedLoss)
        return;
    m_reportedLoss = generation;
    Q_EMIT captureFailed();
}

void PulseAudioInput::serverLost()
{
    std::optional<quint64> capture;
    {
        Connection::Lock lock(m_connection->loop());
        if (m_connection->hasStream())
            capture = m_connection->generation();
        m_connection->dropContext();
    }
    if (capture)
        reportLoss(*capture);
    // Reconnects when a server is back already (a restarted service); otherwise the list is now empty.
    refresh();
}

#include "moc_PulseAudioInput.cpp"
