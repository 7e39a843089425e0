#include "TestUtil.h"

#include "ui/app/ExternalAgentAlert.h"

#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Whether a text holds Chinese and ends a clause with a half-width "?" (after Chinese or a Latin word: "执行命令?",
// "启动 Agent?"). A "?" inside an address or a format ("a?b=c", "%1?") is no punctuation.
bool hasHalfWidthQuestion(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    static const QRegularExpression mark(
        QStringLiteral("(?<=[^\\s/=&%])\\?(?=$|\\s|\\p{Han}|[\\x{3000}-\\x{303F}\\x{FF00}-\\x{FFEF}])"));
    return text.contains(han) && text.contains(mark);
}

// The string literals of the program's sources with such a "?", each as "file:line «literal»".
QStringList halfWidthQuestionsInSources()
{
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList found;
    QDirIterator files(sourcePath(QStringLiteral("src")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int number = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++number;
            for (QRegularExpressionMatchIterator it = literal.globalMatch(line); it.hasNext();) {
                const QString text = it.next().captured(1);
                if (hasHalfWidthQuestion(text))
                    found.append(QStringLiteral("%1:%2 «%3»").arg(path).arg(number).arg(text));
            }
        }
    }
    return found;
}

} // namespace

// A question in Chinese ends with the full-width "？", as the questions the user is asked do: 没有亮灯或找不到设备？
// (the guide), 允许外部链接启动 Agent？ (a link's task), 执行命令？ (a dangerous command), 清空所有历史记录？ (the
// history). Noto Sans CJK SC draws the mark in the left half of its full-width cell, so at the end of a line it looks
// much like the half-width one; what counts is the character, in every text of the program.
TEST(ChinesePunctuationTest, QuestionsInChineseEndWithTheFullWidthMark)
{
    struct Case {
        QString text;
        bool fault;
    };
    const Case cases[] = {
        {QStringLiteral("没有亮灯或找不到设备?"), true},
        {QStringLiteral("允许外部链接启动 Agent?"), true},
        {QStringLiteral("执行命令?"), true},
        {QStringLiteral("清空所有历史记录?"), true},
        {QStringLiteral("要删除吗? 删除后无法恢复。"), true},
        {QStringLiteral("没有亮灯或找不到设备？"), false},
        {QStringLiteral("允许外部链接启动 Agent？"), false},
        {QStringLiteral("打开 quillon://agent?goal=整理 即可"), false},
        {QStringLiteral("Is it on?"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hasHalfWidthQuestion(c.text), c.fault) << c.text.toStdString();

    EXPECT_EQ(halfWidthQuestionsInSources(), QStringList());
    const std::unique_ptr<QMessageBox> alert(ExternalAgentAlert::build(QStringLiteral("整理下载文件夹")));
    EXPECT_EQ(alert->text(), QStringLiteral("允许外部链接启动 Agent\uFF1F")) << "as the user sees it";
}
