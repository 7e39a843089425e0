#pragma once

#include "support/AppError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A speaker recording that cannot be converted, in the error domain "SpeakerAudio".
class SpeakerAudioError : public AppError {
public:
    enum Code { unrecognizedHeader = 1, decoderCreationFailed = 2, tooLongForWAV = 3 };

    SpeakerAudioError(Code code, QString message)
        : AppError(std::move(message))
        , m_code(code)
    {}
    static QString domain() { return QStringLiteral("SpeakerAudio"); }
    Code code() const { return m_code; }

private:
    Code m_code;
};

// The system could not read the recording or write the WAV; the message is its description.
class SpeakerFileError : public AppError {
public:
    using AppError::AppError;
};

// Converts a speaker recording into a 16 kHz mono 16-bit WAV at destination (its folder is created). A record cut
// off by the end of the file ends the audio there; a packet that is no whole number of 60-byte frames is left out;
// a frame that does not decode becomes 20 ms of silence. sessionLengthMs is how long the recording's session can
// have lasted: its gaps together cannot be longer, so a gap that would make them so is damage (a few bytes asking
// for hours of silence) and is left out, with a log line. Without a session only the WAV's own limit holds. Throws
// SpeakerAudioError for a wrong header, a decoder that cannot be made or audio too long for a WAV file,
// SpeakerFileError for file errors. Reads and writes whole files: never on the main thread.
void decodeSpeakerRecording(const QString &source, const QString &destination,
                            std::optional<qint64> sessionLengthMs);

// Writes 16 kHz mono 16-bit PCM as a WAV file, replacing destination atomically. Throws SpeakerAudioError when the
// samples do not fit a WAV file, SpeakerFileError for file errors.
void writeWAVFile(const QByteArray &pcm, const QString &destination);

// The canonical 44-byte header of dataBytes of 16 kHz mono 16-bit PCM.
QByteArray speakerWAVHeader(quint32 dataBytes);
