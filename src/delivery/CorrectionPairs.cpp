#include "delivery/CorrectionPairs.h"

#include "stores/DictationMetricsStore.h"
#include "support/Log.h"
#include "support/Text.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace CorrectionLearning {

namespace {

char32_t firstCodePoint(const QString &cluster)
{
    if (cluster.isEmpty())
        return 0;
    if (cluster.size() > 1 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        return QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return cluster[0].unicode();
}

// ICU's Alphabetic property: Han ideographs and letter numbers such as Ⅻ count, digits and symbols do not.
bool isLetter(const QString &cluster)
{
    return !cluster.isEmpty() && u_hasBinaryProperty(UChar32(firstCodePoint(cluster)), UCHAR_ALPHABETIC);
}

bool isAsciiLetter(const QString &cluster)
{
    return cluster.size() == 1 && cluster[0].unicode() < 0x80 && isLetter(cluster);
}

bool isHan(const QString &cluster)
{
    return containsHan(cluster);
}

// Each character in its composed form, so that canonically equal characters compare equal.
QStringList composed(QStringList out)
{
    for (QString &c : out)
        c = Text::nfc(c);
    return out;
}

bool allOf(const QStringList &chars, bool (*test)(const QString &))
{
    return std::all_of(chars.begin(), chars.end(), test);
}

// ICU transliterators are costly to build and not thread-safe: one for the process, used under a lock.
class MandarinToLatin {
public:
    static MandarinToLatin &instance()
    {
        static MandarinToLatin transform;
        return transform;
    }

    QString apply(const QString &text)
    {
        std::lock_guard lock(m_mutex);
        if (!m_transliterator)
            return text;
        icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
        m_transliterator->transliterate(s);
        return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
    }

private:
    MandarinToLatin()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_transliterator.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !m_transliterator) {
            m_transliterator.reset();
            // Without it Chinese keys come out empty, so Chinese corrections are simply not learned.
            Log::line(QStringLiteral("[Correction] 无法创建汉字转拼音转换: %@"),
                      {QString::fromLatin1(u_errorName(status))});
        }
    }

    std::mutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_transliterator;
};

} // namespace

bool containsHan(const QString &text)
{
    for (const char32_t cp : text.toUcs4())
        if (cp >= 0x3400 && cp <= 0x9FFF)
            return true;
    return false;
}

QString phoneticKey(const QString &text)
{
    const QString latin = MandarinToLatin::instance().apply(text);
    // Diacritic folding: decompose and drop the nonspacing marks; then full case folding, locale-free.
    QString bare;
    for (const QChar c : latin.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            bare.append(c);
    icu::UnicodeString folded(reinterpret_cast<const UChar *>(bare.utf16()), int32_t(bare.size()));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    QString key;
    for (int32_t i = 0; i < folded.length(); ++i) {
        const char16_t u = folded.charAt(i);
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
            key.append(QChar(u));
    }
    return key;
}

qint64 editDistance(const QString &a, const QString &b)
{
    return DictationMetricsStore::editDistance(a, b);
}

QString consonantSkeleton(const QString &key)
{
    QString out;
    for (const QChar c : key)
        if (!QStringLiteral("aeiouy").contains(c))
            out.append(c);
    return out;
}

std::optional<Pair> extractPair(const QString &pasted, const QString &edited)
{
    const QStringList rawA = Text::graphemes(pasted);
    const QStringList rawB = Text::graphemes(edited);
    const QStringList a = composed(rawA);
    const QStringList b = composed(rawB);
    if (a.size() > kMaxTextCharacters || b.size() > kMaxTextCharacters || a == b)
        return std::nullopt;
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    const qsizetype n = std::min(na, nb);

    qsizetype p = 0;
    while (p < n && a[p] == b[p])
        ++p;
    qsizetype s = 0;
    while (s < n - p && a[na - 1 - s] == b[nb - 1 - s])
        ++s;
    // A pure insertion or deletion leaves one side's stretch empty.
    if (p >= na - s || p >= nb - s)
        return std::nullopt;

    // A boundary inside a Latin word moves outward until the word is whole on both sides.
    while (p > 0 && isAsciiLetter(a[p - 1]) && isAsciiLetter(a[p]) && isAsciiLetter(b[p]))
        --p;
    while (s > 0 && isAsciiLetter(a[na - s]) && isAsciiLetter(a[na - s - 1]) && isAsciiLetter(b[nb - s - 1]))
        --s;

    // One Chinese character says little on its own: a neighbour joins it, the right one first.
    if (na - s - p == 1 || nb - s - p == 1) {
        if (s > 0 && isHan(a[na - s]) && isHan(a[p]) && isHan(b[p]))
            --s;
        else if (p > 0 && isHan(a[p - 1]) && isHan(a[p]) && isHan(b[p]))
            --p;
    }

    const QStringList wrongChars = a.mid(p, na - s - p);
    const QStringList rightChars = b.mid(p, nb - s - p);
    for (const QStringList *side : {&wrongChars, &rightChars})
        if (side->size() < kMinPairCharacters || side->size() > kMaxPairCharacters || !allOf(*side, isLetter))
            return std::nullopt;
    // The pair keeps the characters as they were written.
    const QString wrong = rawA.mid(p, na - s - p).join(QString());
    const QString right = rawB.mid(p, nb - s - p).join(QString());
    if (Text::caseInsensitiveEquals(wrong, right))
        return std::nullopt;

    const QString kw = phoneticKey(wrong);
    const QString kr = phoneticKey(right);
    if (kw.isEmpty() || kr.isEmpty())
        return std::nullopt;
    const qint64 d = editDistance(kw, kr);
    const qsizetype shorter = std::min(kw.size(), kr.size());
    if (d == 0 || (d == 1 && shorter >= 4))
        return Pair{wrong, right};
    const QString skeleton = consonantSkeleton(kw);
    if (allOf(wrongChars, isAsciiLetter) && allOf(rightChars, isAsciiLetter) && shorter >= 4 &&
        std::abs(kw.size() - kr.size()) <= 2 && skeleton == consonantSkeleton(kr) && skeleton.size() > 2)
        return Pair{wrong, right};
    return std::nullopt;
}

} // namespace CorrectionLearning
