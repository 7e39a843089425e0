/*
 * Keeps agent lessons in a Markdown text file by rereading and rewriting the whole file on each
 * change. remember() normalises the new lesson, merges it with what entries() reads and passes the
 * full list to update(). update() first collects the lines that are not lessons through
 * takeKeptLines(), then writes those followed by the lessons, so the old file must be read before
 * the new one replaces it. The file itself is the shared state between calls.
 */
#include "agent/AgentMemory.h"

#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/Text.h"

#include <QFile>
#include <QFileInfo>

#include <unicode/uchar.h>

namespace {

const QString kLessonPrefix = QStringLiteral("- ");

bool isLessonLine(const QString &line)
{
    // Must agree with the test in entries(): a line that only one of them took for a lesson would
    // be written twice or lost at the next write.
    return Text::trimmedSpaces(line).startsWith(kLessonPrefix);
}

} // namespace

AgentMemory::AgentMemory(QString dataDirectory, Clock &clock)
    : m_path(dataDirectory + QStringLiteral("/agent/memory.md"))
    , m_clock(clock)
{}

QString AgentMemory::headerLine()
{
    return QStringLiteral("# Quillon Agent 记忆 —— 一行一条「- 」开头, 新的在前, 可直接编辑; 最多 ") +
           QString::number(kMaxLessons) + QStringLiteral(" 条");
}

std::optional<QString> AgentMemory::readFile() const
{
    return FileUtil::readUtf8File(m_path);
}

QStringList AgentMemory::entries() const
{
    QStringList lessons;
    const std::optional<QString> text = readFile();
    if (!text)
        return lessons;
    for (const QString &line : Text::nonEmptyLines(*text)) {
        const QString trimmed = Text::trimmedSpaces(line);
        if (!trimmed.startsWith(kLessonPrefix))
            continue;
        const QString lesson = Text::trimmedSpaces(trimmed.mid(kLessonPrefix.size()));
        if (!lesson.isEmpty())
            lessons.append(lesson);
    }
    return lessons;
}

QString AgentMemory::dedupeKey(const QString &text)
{
    const QString lower = Text::lowercased(text);
    QString kept;
    kept.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        // Only the Unicode punctuation categories go, so "Use APT, not snap!" gives
        // "useaptnotsnap", while a symbol such as "+" stays in the key.
        if (u_isUWhiteSpace(UChar32(c)) || (U_GET_GC_MASK(UChar32(c)) & U_GC_P_MASK))
            continue;
        kept.append(QString::fromUcs4(&c, 1));
    }
    return Text::firstGraphemes(kept, kDedupeKeyLength);
}

std::optional<QString> AgentMemory::remember(const QString &lesson)
{
    QString text = Text::trimmed(Text::nonEmptyLines(lesson).join(u' '));
    if (text.isEmpty())
        return std::nullopt;
    if (Text::graphemeCount(text) > kMaxLessonLength)
        text = Text::firstGraphemes(text, kMaxLessonLength);

    // The key comes from the text after the cut to kMaxLessonLength, the same form that stored
    // lessons are compared in.
    const QString key = dedupeKey(text);
    QStringList lessons = entries();
    lessons.removeIf([&](const QString &stored) { return dedupeKey(stored) == key; });
    lessons.prepend(text);
    // A loop, because a file edited by hand may hold more than the limit: 40 stored lessons plus a
    // new one shrink from 41 to 30.
    while (lessons.size() > kMaxLessons)
        lessons.removeLast();
    update(lessons);
    return text;
}

bool AgentMemory::takeKeptLines(QStringList *lines)
{
    if (const std::optional<QString> current = readFile()) {
        for (const QString &line : Text::nonEmptyLines(*current))
            if (!isLessonLine(line))
                lines->append(line);
        return true;
    }
    // Missing: nothing to keep. There but unreadable (a byte typed by hand that is not UTF-8): it reads as no lessons,
    // and the user's text goes aside before the new file takes its place.
    if (!QFileInfo(m_path).exists() && !QFileInfo(m_path).isSymLink())
        return true;
    // exists() follows links, so a dangling link also gets here, through isSymLink(), and is moved
    // rather than treated as missing.
    const auto aside = FileUtil::moveAside(m_path, m_clock.now().toSecsSinceEpoch(), FileUtil::AsideName::hidden);
    if (!aside) {
        Log::line(QStringLiteral("[AgentMemory] 写 memory.md 失败: %@"),
                  {QStringLiteral("无法读取的旧文件未能移开, 保留原样")});
        return false;
    }
    Log::line(QStringLiteral("[AgentMemory] memory.md 无法读取 (不是 UTF-8 文本), 已移到 %@"), {*aside});
    return true;
}

void AgentMemory::update(const QStringList &lessons)
{
    QStringList lines;
    if (!takeKeptLines(&lines))
        return;
    // A header already in the file comes back as a kept line, since it starts with "#", and is not
    // added twice.
    if (lines.isEmpty())
        lines.append(headerLine());
    for (const QString &lesson : lessons)
        lines.append(kLessonPrefix + lesson);

    // A failure here shows as the write's own error below.
    QString error;
    FileUtil::makePrivateDirectory(QFileInfo(m_path).absolutePath(), &error);
    if (!FileUtil::writeAtomically(m_path, (lines.join(u'\n') + u'\n').toUtf8(), &error))
        Log::line(QStringLiteral("[AgentMemory] 写 memory.md 失败: %@"), {error});
}

void AgentMemory::clear()
{
    QFile::remove(m_path);
}
