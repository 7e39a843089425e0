#include "delivery/CorrectionObserver.h"
#include "delivery/FocusContext.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "support/Settings.h"

#include "FakeAccessibilityTree.h" // printers of the accessibility values
#include "GtkFixtureScript.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using FocusContext::EditTarget;

namespace {

// Forwards to a backend and notes which attributes were asked of which element.
class RecordingBackend final : public AccessibilityBackend {
public:
    explicit RecordingBackend(AccessibilityBackend &inner)
        : m_inner(inner)
    {}

    bool asked(const AxElement &element, const QString &name) const
    {
        std::lock_guard lock(m_mutex);
        return m_asked.contains({element.id(), name});
    }

    bool isTrusted() override { return m_inner.isTrusted(); }
    std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout timeout) override
    {
        return m_inner.focusedElement(timeout);
    }
    std::optional<AxElement> applicationElement(qint32 pid) override { return m_inner.applicationElement(pid); }
    std::optional<qint32> pid(const AxElement &element) override { return m_inner.pid(element); }
    AxReply attribute(const AxElement &element, const QString &name, Timeout timeout) override
    {
        note(element, name);
        return m_inner.attribute(element, name, timeout);
    }
    AxReply attributeValueCount(const AxElement &element, const QString &name, Timeout timeout) override
    {
        note(element, name);
        return m_inner.attributeValueCount(element, name, timeout);
    }
    AxReply attributeValues(const AxElement &element, const QString &name, qint64 index, qint64 maxCount,
                            Timeout timeout) override
    {
        note(element, name);
        return m_inner.attributeValues(element, name, index, maxCount, timeout);
    }
    AxReply parameterizedAttribute(const AxElement &element, const QString &name, const AxValue &parameter,
                                   Timeout timeout) override
    {
        note(element, name);
        return m_inner.parameterizedAttribute(element, name, parameter, timeout);
    }
    qint32 setAttribute(const AxElement &element, const QString &name, const AxValue &value, Timeout timeout) override
    {
        note(element, name);
        return m_inner.setAttribute(element, name, value, timeout);
    }

private:
    void note(const AxElement &element, const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_asked.insert({element.id(), name});
    }

    AccessibilityBackend &m_inner;
    mutable std::mutex m_mutex;
    QSet<std::pair<quint64, QString>> m_asked;
};

// Counts the reads that came back, so the test knows when a poll is done.
class CountingReader final : public WatchedFieldReader {
public:
    explicit CountingReader(WatchedFieldReader &inner)
        : m_inner(inner)
    {}
    QCoro::Task<FieldReading> read(FocusContext::EditTarget target) override
    {
        const FieldReading reading = co_await m_inner.read(std::move(target));
        last = reading.text();
        ++done;
        co_return reading;
    }

    int done = 0;
    std::optional<QString> last;

private:
    WatchedFieldReader &m_inner;
};

class CorrectionObserverX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void startGtk(ChildProcess &child)
    {
        ASSERT_TRUE(startGtkFixture(child, scripts)) << child.process().readAllStandardError().data();
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid()))
            << x11test::describeDesktop(testX, X11WindowManager::shared());
    }
    static void command(ChildProcess &child, const QByteArray &line)
    {
        child.send(line);
        ASSERT_TRUE(child.waitExactLine(QString::fromUtf8("done " + line))) << line.constData();
    }
    static QByteArray base64(const QString &text) { return text.toUtf8().toBase64(); }

    // The focused element once it satisfies accept (focus changes arrive late).
    std::optional<std::pair<AxElement, qint32>> waitFocus(const std::function<bool(const AxElement &)> &accept)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 8000) {
            if (const auto focused = FocusContext::focusedElement(ax); focused && accept(focused->first))
                return focused;
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return std::nullopt;
    }
    bool waitValue(const AxElement &element, const QString &value)
    {
        return pumpUntil([&] { return FocusContext::valueText(ax, element) == value; }, 8000);
    }
    // One poll of the observer, waiting for its field read to come back from the worker.
    void poll()
    {
        const int before = counting.done;
        clock.advance(CorrectionObserver::kPollInterval);
        drainEvents();
        if (observer.observation()) {
            ASSERT_TRUE(pumpUntil([&] { return counting.done > before; })) << "the field read never came back";
        }
        drainEvents();
    }

    std::optional<qint32> frontPid()
    {
        std::lock_guard lock(frontMutex);
        const std::optional<FrontApplication> app = front.frontmost();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    QTemporaryDir scripts;
    QTemporaryDir dir;
    X11Connection testX;
    std::mutex frontMutex;
    X11FrontmostApplication front;
    AtspiAccessibility atspi{[] { return true; }, [this] { return frontPid(); }};
    RecordingBackend ax{atspi};
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    TestClock clock;
    AccessibilityWatchedFieldReader reader{ax, clock};
    CountingReader counting{reader};
    std::optional<Clock::Duration> typingAt;
    QList<std::pair<QString, QString>> learned;
    CorrectionObserver observer{{settings, clock, counting, [this] { return typingAt; },
                                 [this](const QString &wrong, const QString &right, const QUuid &) {
                                     learned.append({wrong, right});
                                 }}};
};

TEST_F(CorrectionObserverX11Test, AWordRetypedInAGtkFieldIsLearnedAfterQuiet)
{
    UserKeyboard user;
    ASSERT_TRUE(user.isOpen()) << "needs Xvfb's own keyboard device";
    ChildProcess gtk;
    ASSERT_NO_FATAL_FAILURE(startGtk(gtk));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus field"));
    const auto focused = waitFocus([&](const AxElement &e) {
        return FocusContext::stringAttribute(ax, e, AxAttribute::placeholderValue) == QStringLiteral("Type a name");
    });
    ASSERT_TRUE(focused) << "the GTK entry never showed as focused";
    const AxElement field = focused->first;

    // The field before the paste, with the caret at its end.
    ASSERT_NO_FATAL_FAILURE(command(gtk, "set field " + base64(QStringLiteral("Note: "))));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "select field 6 0"));
    const EditTarget target{field, focused->second, QStringLiteral("Note: "), AxRange{6, 0}};
    EXPECT_EQ(FocusContext::selectedRange(ax, field), target.selection);

    observer.begin(QStringLiteral("Cloud code"), target, observer.generation());
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(command(gtk, "set field " + base64(QStringLiteral("Note: Cloud code"))));
    ASSERT_NO_FATAL_FAILURE(poll());
    ASSERT_TRUE(observer.observation());
    ASSERT_TRUE(observer.observation()->verified) << counting.last.value_or(QStringLiteral("(none)")).toStdString();

    // The user selects "Cloud" and types "Claude" over it.
    ASSERT_NO_FATAL_FAILURE(command(gtk, "select field 6 5"));
    constexpr int shift = 42, c = 46, l = 38, a = 30, u = 22, d = 32, e = 18; // evdev codes
    user.key(shift, true);
    user.key(c, true);
    user.key(c, false);
    user.key(shift, false);
    for (const int key : {l, a, u, d, e}) {
        user.key(key, true);
        user.key(key, false);
    }
    ASSERT_TRUE(waitValue(field, QStringLiteral("Note: Claude code")))
        << FocusContext::valueText(ax, field)->toStdString();
    typingAt = clock.elapsed();
    ASSERT_NO_FATAL_FAILURE(poll());
    ASSERT_TRUE(observer.observation());
    EXPECT_EQ(observer.observation()->edited, QStringLiteral("Claude code"));

    for (int i = 0; i < 7; ++i) // 5.25 s of quiet
        ASSERT_NO_FATAL_FAILURE(poll());
    ASSERT_TRUE(observer.observation());
    observer.finish(true);
    EXPECT_EQ(learned, (QList<std::pair<QString, QString>>{{QStringLiteral("Cloud"), QStringLiteral("Claude")}}));
    EXPECT_EQ(user.keysHeldByXTestDevice(), std::set<int>{});
}

TEST_F(CorrectionObserverX11Test, AGtkPasswordFieldIsNeverRead)
{
    ChildProcess gtk;
    ASSERT_NO_FATAL_FAILURE(startGtk(gtk));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus field"));
    const auto field = waitFocus([&](const AxElement &e) {
        return FocusContext::stringAttribute(ax, e, AxAttribute::placeholderValue) == QStringLiteral("Type a name");
    });
    ASSERT_TRUE(field);
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus password"));
    const auto password = waitFocus([&](const AxElement &e) { return e != field->first; });
    ASSERT_TRUE(password) << "the focus never moved to the password entry";

    // Watching the plain field: the focus moved away. Watching the password field itself: still nothing.
    const EditTarget plain{field->first, field->second, QString(), AxRange{}};
    const EditTarget secret{password->first, password->second, QStringLiteral("secret123"), AxRange{9, 0}};
    EXPECT_EQ(CorrectionObserver::readWatchedField(ax, clock, plain), FieldReading::gone());
    EXPECT_EQ(CorrectionObserver::readWatchedField(ax, clock, secret), FieldReading::gone());

    observer.begin(QStringLiteral("secret123"), secret, observer.generation());
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(poll());
    EXPECT_FALSE(observer.observation());
    EXPECT_FALSE(ax.asked(password->first, AxAttribute::value));
    EXPECT_FALSE(ax.asked(password->first, AxAttribute::selectedTextRange));
    EXPECT_FALSE(ax.asked(password->first, AxAttribute::selectedText));
}

} // namespace
