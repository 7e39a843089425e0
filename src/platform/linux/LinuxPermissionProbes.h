#pragma once

#include "platform/PermissionProbes.h"
#include "platform/linux/X11Connection.h"

#include <future>

class AudioInput;

// Reads the session's facts from the X server (extensions), the audio device list, the system bus (BlueZ) and the
// session bus (the accessibility bus's status switch). Called on the main thread; a first read ahead runs on a thread
// of its own, and facts() waits for it.
class LinuxPermissionProbes final : public PermissionProbes {
public:
    enum class FirstRead {
        onDemand,
        // Started at once on a thread of its own: the answers of the X server, the sound server and the buses come
        // while the rest of the application is built, and the first facts() takes them.
        ahead,
    };

    explicit LinuxPermissionProbes(const AudioInput &audio, FirstRead first = FirstRead::onDemand);
    ~LinuxPermissionProbes() override;

    SessionFacts facts() override;
    bool enableAssistiveTechnologies() override;

    // Asks the system bus (BlueZ) and the session bus (the accessibility bus's switch) on threads of their own, once
    // the application object exists: the first read takes the answers. The buses' first connections are made on that
    // thread too. Once.
    static void askBusesAhead();

    // Whether the session is a Wayland one, from the environment.
    static bool isWaylandSession();
    // The accessibility bus's switch, none when the bus does not answer.
    static std::optional<bool> assistiveTechnologiesEnabled();

private:
    enum class Answers { inTurn, sideBySide };
    SessionFacts read(Answers answers);

    const AudioInput &m_audio;
    X11Connection m_x;
    std::future<SessionFacts> m_ahead;
};
