#pragma once

#include "FakeAppCatalog.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentContext.h"
#include "agent/AgentMemory.h"
#include "agent/AgentSystemPrompt.h"
#include "support/Settings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

// Sets an environment variable for the test's lifetime (unset when value is none).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
        ::tzset();
    }
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// A data directory, settings, the test clock (a Friday morning, UTC), a fake application catalogue and the three
// agent prompt objects over them; the tools named in `available` count as available.
class AgentPromptFixture : public ::testing::Test {
protected:
    AgentPromptFixture() { clock.setNow(QDateTime(QDate(2026, 3, 6), QTime(10, 30, 15), Qt::UTC)); }

    QString data() const { return dir.path(); }
    QString sessions() const { return data() + QStringLiteral("/agent-sessions"); }

    // One session log as the agent loop writes it: the goal line, then the final status line when the run ended.
    void writeRun(const QString &id, const QString &goal, const std::optional<QString> &status, const QString &summary,
                  qint64 agoSeconds, qint64 modifiedAgoSeconds)
    {
        const qint64 start = clock.now().toSecsSinceEpoch() - agoSeconds;
        QByteArray bytes =
            QJsonDocument(
                QJsonObject{{"ts", double(start)}, {"type", "session"}, {"payload", QJsonObject{{"goal", goal}}}})
                .toJson(QJsonDocument::Compact) +
            '\n';
        if (status)
            bytes += QJsonDocument(QJsonObject{{"ts", double(start + 5)},
                                               {"type", "status"},
                                               {"payload", QJsonObject{{"status", *status}, {"summary", summary}}}})
                         .toJson(QJsonDocument::Compact) +
                     '\n';
        writeRaw(id + QStringLiteral(".jsonl"), bytes, modifiedAgoSeconds);
    }
    void writeRaw(const QString &fileName, const QByteArray &bytes, qint64 modifiedAgoSeconds)
    {
        const QString path = sessions() + u'/' + fileName;
        writeFileBytes(path, bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-modifiedAgoSeconds),
                                     QFileDevice::FileModificationTime));
    }

    // The machine's own parts of a prompt replaced by placeholders, so that golden files hold on every machine.
    QString normalized(QString text) const
    {
        text.replace(data(), QStringLiteral("<DATA>"));
        text.replace(QDir::homePath(), QStringLiteral("<HOME>"));
        text.replace(QSysInfo::prettyProductName(), QStringLiteral("<SYSTEM>"));
        return text;
    }

    QTemporaryDir dir;
    ScopedEnv timeZone{"TZ", QByteArray("UTC")};
    ScopedEnv shell{"SHELL", QByteArray("/bin/bash")};
    Settings settings{dir.path() + QStringLiteral("/settings.json")};
    TestClock clock;
    FakeAppCatalog apps;
    QSet<QString> available;
    QStringList terms;
    AgentMemory memory{data(), clock};
    AgentContext context{data(), clock, apps, memory};
    AgentSystemPrompt prompt{data(), settings, [this](const QString &name) { return available.contains(name); },
                             [this] { return terms; }, context};
};
