#include "X11TestDesktop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Qt's own texts are Chinese whatever the locale the application starts in: a text field's context menu, in a
// process started as the application starts, under each LANG a desktop may set.
TEST(QtChineseTranslationsTest, ATextFieldsMenuIsChineseUnderEveryLocale)
{
    for (const char *lang : {"C.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(lang);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(testHelperPath("qt_menu_texts"), {});
        ASSERT_TRUE(helper.waitForFinished(60000)) << helper.errorString().toStdString();
        ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        const QStringList lines =
            QString::fromUtf8(helper.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), QStringLiteral("installed 1")) << "qt6-translations-l10n is installed by the setup";
        const QStringList texts = lines.mid(1);
        // Qt's catalogue writes undo "撤消", the older form of "撤销".
        EXPECT_TRUE(texts.contains(QStringLiteral("撤消")) || texts.contains(QStringLiteral("撤销")))
            << texts.join(QStringLiteral(" / ")).toStdString();
        for (const char *expected : {"重做", "剪切", "复制", "粘贴", "删除", "全选"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(expected)))
                << expected << " in " << texts.join(QStringLiteral(" / ")).toStdString();
        for (const QString &text : texts)
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}")))) << text.toStdString();
    }
}
