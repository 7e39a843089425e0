/*
 * Gives GoogleTest a printer for recognition events, found by argument-dependent lookup, so a
 * failed comparison shows the event's kind and payload.
 */
#pragma once

#include "speech/ASREvent.h"

#include <ostream>

// Readable test failures for recognition events.
inline void PrintTo(const ASREvent &event, std::ostream *os) {
    switch (event.kind) {
    case ASREvent::Kind::started:
        *os << "started";
        break;
    case ASREvent::Kind::finished:
        *os << "finished";
        break;
    case ASREvent::Kind::failed:
        *os << "failed(" << event.code.toStdString() << ", " << event.message.toStdString() << ")";
        break;
    // An id of 3 with the text hi and end unset prints as sentence(3, "hi", open).
    case ASREvent::Kind::sentence:
        *os << "sentence(" << event.sentence.id << ", \"" << event.sentence.text.toStdString() << "\", "
            << (event.sentence.end ? "end" : "open") << ")";
        break;
    }
}
