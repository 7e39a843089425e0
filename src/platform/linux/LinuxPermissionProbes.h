#pragma once

#include "platform/PermissionProbes.h"
#include "platform/linux/X11Connection.h"

class AudioInput;

// Reads the session's facts from the X server (extensions), the audio device list, the system bus (BlueZ) and the
// session bus (the accessibility bus's status switch). Main thread.
class LinuxPermissionProbes final : public PermissionProbes {
public:
    explicit LinuxPermissionProbes(const AudioInput &audio)
        : m_audio(audio)
    {}

    SessionFacts facts() override;
    bool enableAssistiveTechnologies() override;

    // Whether the session is a Wayland one, from the environment.
    static bool isWaylandSession();
    // The accessibility bus's switch, none when the bus does not answer.
    static std::optional<bool> assistiveTechnologiesEnabled();

private:
    const AudioInput &m_audio;
    X11Connection m_x;
};
