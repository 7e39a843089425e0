#pragma once

#include "platform/CuePlayer.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

// Writes what each player is asked to do into one shared journal: "<name> stop", "<name> play", "<name> volume 0.6".
class FakeCuePlayer final : public CuePlayer {
public:
    FakeCuePlayer(QString name, std::shared_ptr<QStringList> journal)
        : m_name(std::move(name))
        , m_journal(std::move(journal))
    {}

    void setVolume(double volume) override { m_journal->append(m_name + " volume " + QString::number(volume)); }
    void stop() override { m_journal->append(m_name + " stop"); }
    void rewindAndPlay() override { m_journal->append(m_name + " play"); }

private:
    QString m_name;
    std::shared_ptr<QStringList> m_journal;
};
