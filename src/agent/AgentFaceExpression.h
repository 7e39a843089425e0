#pragma once

// What the assistant's face shows, in the order the face's tables list them. Widget-free, so that the presentation
// model can choose an expression; the face widget reads these as AgentFace::Expression and AgentFace::Style.
enum class AgentFaceExpression {
    hidden,
    listening,
    thinking,
    acting,
    idle,
    still,
    wide,
    notify,
    curious,
    attentive,
    happy,
    sad,
    sleep,
};

// How much the face moves: a voice command's quick face moves a third as much as an agent task's.
enum class AgentFaceStyle { quick, agent };

constexpr double amplitude(AgentFaceStyle style)
{
    return style == AgentFaceStyle::quick ? 0.3 : 1.0;
}
