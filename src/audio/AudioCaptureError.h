/*
 * An error that pairs a machine-readable kind with a Chinese message; the constructor is private,
 * so callers go through the two factories, which keep each kind together with its own wording and
 * append the underlying cause where there is one.
 */
#pragma once

#include "support/AppError.h"

// Why the microphone could not start.
class AudioCaptureError : public AppError {
public:
    enum class Kind { engineStartFailed, formatUnsupported };

    static AudioCaptureError engineStartFailed(const QString &underlying)
    {
        return AudioCaptureError(Kind::engineStartFailed, QStringLiteral("麦克风启动失败：") + underlying);
    }
    static AudioCaptureError formatUnsupported()
    {
        return AudioCaptureError(Kind::formatUnsupported, QStringLiteral("麦克风音频格式不支持"));
    }

    Kind kind() const { return m_kind; }

private:
    AudioCaptureError(Kind kind, const QString &message)
        : AppError(message)
        , m_kind(kind)
    {}

    Kind m_kind;
};
