/*
 * Derives the flags from the facts alone: with both x11 and wayland set, as under XWayland,
 * accessibility and screen stay false.
 */
#include "platform/PermissionProbes.h"

PermissionState evaluatePermissions(const SessionFacts &facts)
{
    PermissionState state;
    const bool x11Session = facts.x11 && !facts.wayland;
    state.microphone = facts.inputDevices > 0;
    state.accessibility = x11Session && facts.xtest && facts.xinput2;
    state.bluetooth = !facts.bluetoothDenied;
    state.screen = x11Session;
    state.assistiveTechnologies = !facts.assistiveTechnologiesOff;
    return state;
}
