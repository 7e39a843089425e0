#pragma once

#include "platform/MouseSynthesizer.h"

#include <QList>

#include <chrono>
#include <functional>

// Records the pointer events asked for, each with the time the test's clock gives at that moment.
class FakeMouseSynthesizer final : public MouseSynthesizer {
public:
    struct Event {
        enum class Kind { move, down, up } kind = Kind::move;
        QPoint point;    // of a move
        Button button{}; // of a press or release
        std::chrono::milliseconds at{0};

        bool operator==(const Event &) const = default;
    };

    bool isAvailable() const override { return available; }
    bool moveTo(QPoint point) override
    {
        events.append({Event::Kind::move, point, {}, now()});
        return available;
    }
    bool button(Button button, bool down) override
    {
        events.append({down ? Event::Kind::down : Event::Kind::up, {}, button, now()});
        return available;
    }

    bool available = true;
    std::function<std::chrono::milliseconds()> now = [] { return std::chrono::milliseconds(0); };
    QList<Event> events;
};
