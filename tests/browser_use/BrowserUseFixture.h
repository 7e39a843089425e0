#pragma once

#include "browser/BrowserActPermissions.h"
#include "browser/BrowserFileGrantStore.h"
#include "browser/BrowserMessages.h"
#include "browser/BrowserUseCoordinator.h"
#include "browser/BrowserUseError.h"
#include "support/Settings.h"

#include "FakeBrowserExtension.h"
#include "FakeLocalSocketPeers.h"
#include "TaskOutcome.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <variant>
#include <vector>

#include <unistd.h>

// A coordinator on a temporary data folder whose socket admits this test program as its host, with scripted
// extensions connected over the real socket and time on a TestClock.
class BrowserUseFixture : public ::testing::Test {
protected:
    using Credentials = LocalSocketPeers::Credentials;
    static constexpr auto commandLimit = std::chrono::seconds(20);

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_host = m_dir.filePath(QStringLiteral("QuillonBrowserHost"));
        writeFileBytes(m_host, "#!/bin/sh\n");
        QFile::setPermissions(m_host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_settings = std::make_unique<Settings>(m_dir.filePath(QStringLiteral("settings.json")));
        m_peers = std::make_unique<FakeLocalSocketPeers>(
            std::deque<std::optional<Credentials>>{Credentials{::geteuid(), 4242}},
            std::deque<std::optional<QString>>{QFileInfo(m_host).canonicalFilePath()});
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_coordinator = makeCoordinator(m_data);
    }

    void TearDown() override
    {
        m_coordinator.reset();
        m_extensions.clear();
    }

    std::unique_ptr<BrowserUseCoordinator> makeCoordinator(const QString &dataDirectory)
    {
        return std::make_unique<BrowserUseCoordinator>(
            *m_settings, m_clock, m_grants, m_acts,
            BrowserUseCoordinator::Environment{dataDirectory, m_host, BrowserPeerCheck{m_peers.get(), m_host}});
    }

    void startCoordinator()
    {
        m_coordinator->start();
        ASSERT_TRUE(pumpUntil([&] { return m_coordinator->transportReady(); }));
    }

    // A connected extension; greeted under clientID unless greet is false. It answers "session.begin" and
    // "session.finalize" with success; other requests wait for the test.
    FakeBrowserExtension &connectExtension(const std::optional<QString> &clientID = {}, bool greet = true,
                                           const QJsonValue &version = QStringLiteral("1.0.0"))
    {
        auto &extension =
            *m_extensions.emplace_back(std::make_unique<FakeBrowserExtension>(m_coordinator->socketPath()));
        EXPECT_TRUE(extension.connectToServer());
        extension.responder = [](const QJsonObject &request) -> std::optional<QJsonObject> {
            const QString command = request.value(QStringLiteral("cmd")).toString();
            if (command != QStringLiteral("session.begin") && command != QStringLiteral("session.finalize"))
                return std::nullopt;
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("response")},
                               {QStringLiteral("id"), request.value(QStringLiteral("id"))},
                               {QStringLiteral("ok"), true}};
        };
        if (greet) {
            EXPECT_TRUE(extension.greet(clientID, version));
        }
        return extension;
    }

    // Starts the call; its outcome lives as long as the fixture, since a call may end as late as the shutdown.
    template <typename T> std::shared_ptr<TaskOutcome<T>> run(QCoro::Task<T> task)
    {
        auto out = std::make_shared<TaskOutcome<T>>();
        m_outcomes.push_back(out);
        m_running.push_back(startInto(std::move(task), *out));
        return out;
    }
    std::optional<BrowserUseError::Kind> kindOf(const auto &out)
    {
        const auto error = out->template errorAs<BrowserUseError>();
        return error ? std::optional(error->kind()) : std::nullopt;
    }

    std::shared_ptr<TaskOutcome<std::optional<QJsonValue>>> send(const QString &taskID, const QString &command,
                                                                 CancelToken token = {})
    {
        return run(m_coordinator->send(taskID, command, {}, commandLimit, token));
    }

    // The next request with this command, after waiting for it.
    QJsonObject awaitRequest(FakeBrowserExtension &extension, const QString &command, qsizetype index = 0)
    {
        EXPECT_TRUE(pumpUntil([&] { return extension.received(QStringLiteral("request"), command).size() > index; }));
        return extension.received(QStringLiteral("request"), command).value(index);
    }

    // A task with an open session: its first command has been answered.
    void openSession(FakeBrowserExtension &extension, const QString &taskID)
    {
        const qsizetype before = extension.received(QStringLiteral("request"), QStringLiteral("read")).size();
        auto out = send(taskID, QStringLiteral("read"));
        const QJsonObject read = awaitRequest(extension, QStringLiteral("read"), before);
        extension.respond(read.value(QStringLiteral("id")).toString(), QJsonObject{});
        ASSERT_TRUE(pumpUntil([&] { return out->done; }));
        ASSERT_FALSE(out->error) << out->errorText().toStdString();
        ASSERT_TRUE(m_coordinator->sessions().contains(taskID));
    }

    // A grant and the act permission for the task, to see them revoked.
    void givePermissions(const QString &taskID)
    {
        const QString file = m_dir.filePath(QStringLiteral("upload-") + taskID);
        writeFileBytes(file, "x");
        m_grantIDs[taskID] = m_grants.issueGrants({QUrl::fromLocalFile(file)}, taskID).value(0).id;
        m_acts.allow(taskID);
    }
    bool hasPermissions(const QString &taskID)
    {
        bool granted = true;
        try {
            m_grants.consume(m_grantIDs.value(taskID), taskID);
        } catch (const AppError &) {
            granted = false;
        }
        EXPECT_EQ(granted, m_acts.isAllowed(taskID));
        return granted && m_acts.isAllowed(taskID);
    }

    QTemporaryDir m_dir;
    QString m_host;
    QString m_data;
    TestClock m_clock;
    std::unique_ptr<Settings> m_settings;
    BrowserFileGrantStore m_grants{m_clock};
    BrowserActPermissions m_acts;
    QHash<QString, QString> m_grantIDs;
    std::unique_ptr<FakeLocalSocketPeers> m_peers;
    std::vector<std::unique_ptr<FakeBrowserExtension>> m_extensions;
    std::unique_ptr<BrowserUseCoordinator> m_coordinator;
    std::vector<std::shared_ptr<void>> m_outcomes;
    std::vector<QCoro::Task<void>> m_running;
};

// The fixture with its coordinator listening, and two client ids in sorting order.
class StartedBrowserUseFixture : public BrowserUseFixture {
protected:
    inline static const QString idA = QStringLiteral("A0000000-0000-4000-8000-000000000001");
    inline static const QString idB = QStringLiteral("B0000000-0000-4000-8000-000000000002");

    void SetUp() override
    {
        BrowserUseFixture::SetUp();
        startCoordinator();
    }
};
