#pragma once

#include <QHashFunctions>
#include <QString>

// A dictionary term as the recognizers receive it.
struct Hotword {
    QString text;
    int weight = 4;
    QString lang; // "zh" or "en"

    bool operator==(const Hotword &) const = default;

    // "zh" when the text holds a scalar of CJK Unified Ideographs (U+4E00 to U+9FFF), otherwise "en".
    static QString languageOf(const QString &text)
    {
        for (const char32_t c : text.toUcs4())
            if (c >= 0x4E00 && c <= 0x9FFF)
                return QStringLiteral("zh");
        return QStringLiteral("en");
    }

    static Hotword fromText(const QString &text) { return Hotword{text, 4, languageOf(text)}; }
};

inline size_t qHash(const Hotword &h, size_t seed = 0) { return qHashMulti(seed, h.text, h.weight, h.lang); }
