#pragma once

#include <QObject>

// The microphone level that animates the assistant's face; the coordinator writes it while a voice command is heard.
// Main thread.
class AssistantAudioLevel : public QObject {
    Q_OBJECT
public:
    explicit AssistantAudioLevel(QObject *parent = nullptr)
        : QObject(parent)
    {}

    float level() const { return m_level; }
    void setLevel(float level)
    {
        if (m_level == level)
            return;
        m_level = level;
        Q_EMIT levelChanged(level);
    }

Q_SIGNALS:
    void levelChanged(float level);

private:
    float m_level = 0;
};
