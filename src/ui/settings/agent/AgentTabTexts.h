#pragma once

#include <QString>

// The texts of the agent tab that state facts about this machine: where the task logs and the lessons live, what
// lets the agent read other applications, how software gets installed here. Every other text of the tab stands as
// written where it is used.
namespace AgentMachineTexts {

// The help of the "Agent" section, naming the session-log folder.
QString agentHelp(const QString &sessionsDirectory);
// The hint of the computer-use switch.
QString computerUseHint();
// The help of the memory section, naming the memory file.
QString memoryHelp(const QString &memoryFile);
// The status line of an empty extra-requirements editor.
QString appendixExample();

} // namespace AgentMachineTexts
