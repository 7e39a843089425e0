#pragma once

#include <QByteArray>
#include <QString>

// A real recording for audio tests: espeak-ng speaks the sentence and sox turns it into 16 kHz mono 16-bit
// little-endian PCM. Empty, with the reason in error, when a tool is missing or fails.
QByteArray spokenPcm(const QString &sentence, QString *error);
