/*
 * Maps each practice effect to its name, its Chinese texts and the writing situation it runs in.
 * The lookups are switches without a default, so a compiler that warns about unhandled enumerators
 * can point to a gap; the return after each switch serves only values outside the enum. The list
 * sets both the order and the values that text is parsed against, so a new effect has to be added
 * there as well as in each switch.
 */
#include "ui/onboarding/OnboardingShowcase.h"

const QList<OnboardingShowcase> &allOnboardingShowcases()
{
    // Built on the first call and shared by later ones, so callers may keep the reference.
    static const QList<OnboardingShowcase> all{OnboardingShowcase::cleanup, OnboardingShowcase::correction,
                                               OnboardingShowcase::structure, OnboardingShowcase::translation};
    return all;
}

QString toString(OnboardingShowcase showcase)
{
    switch (showcase) {
    case OnboardingShowcase::cleanup:
        return QStringLiteral("cleanup");
    case OnboardingShowcase::correction:
        return QStringLiteral("correction");
    case OnboardingShowcase::structure:
        return QStringLiteral("structure");
    case OnboardingShowcase::translation:
        return QStringLiteral("translation");
    }
    return {};
}

std::optional<OnboardingShowcase> onboardingShowcaseFromString(const QString &text)
{
    // Compares with toString() instead of a second table, so the two directions cannot drift
    // apart. The match is exact: "structure" is found, "Structure" gives nullopt.
    for (OnboardingShowcase showcase : allOnboardingShowcases()) {
        if (toString(showcase) == text)
            return showcase;
    }
    return std::nullopt;
}

namespace OnboardingShowcases {

QString label(OnboardingShowcase showcase)
{
    switch (showcase) {
    case OnboardingShowcase::cleanup:
        return QStringLiteral("去口语");
    case OnboardingShowcase::correction:
        return QStringLiteral("修正前后冲突");
    case OnboardingShowcase::structure:
        return QStringLiteral("结构化");
    case OnboardingShowcase::translation:
        return QStringLiteral("翻译");
    }
    return {};
}

QString sample(OnboardingShowcase showcase)
{
    // Each sample pairs with exampleResult() and has to change with it. For correction, the sample
    // moves from two o'clock to three and from room two to room one; the result keeps only three
    // o'clock and room one.
    switch (showcase) {
    case OnboardingShowcase::cleanup:
        return QStringLiteral("那个，嗯，我今天看了一下方案，整体感觉没什么问题，然后就是最后一页的图可以再放大一点。");
    case OnboardingShowcase::correction:
        return QStringLiteral("明天下午两点开会，不对，改成三点。地点在二号会议室，还是改成一号吧。");
    case OnboardingShowcase::structure:
        return QStringLiteral(
            "这周登录页已经做完了，设备连接还在测试。下周先把引导做完，再找三位新用户试用，整理一下他们的反馈。");
    case OnboardingShowcase::translation:
        // The closing 用英语 is an instruction, which the example result obeys and does not
        // translate.
        return QStringLiteral("谢谢你的建议，我会在明天之前更新方案。用英语。");
    }
    return {};
}

QString exampleResult(OnboardingShowcase showcase)
{
    switch (showcase) {
    case OnboardingShowcase::cleanup:
        return QStringLiteral("我今天看了方案，整体感觉没什么问题。最后一页的图可以再放大一点。");
    case OnboardingShowcase::correction:
        return QStringLiteral("明天下午三点，在一号会议室开会。");
    case OnboardingShowcase::structure:
        return QStringLiteral("本周进展\n• 完成登录页\n• 设备连接测试中\n\n下周计划\n1. 完成新用户引导\n2. 邀请 3 "
                              "位新用户试用\n3. 整理试用反馈");
    case OnboardingShowcase::translation:
        return QStringLiteral("Thank you for your suggestions. I'll update the proposal by tomorrow.");
    }
    return {};
}

QString hint(OnboardingShowcase showcase)
{
    switch (showcase) {
    case OnboardingShowcase::cleanup:
        return QStringLiteral("去掉语气词，保留你的意思。");
    case OnboardingShowcase::correction:
        return QStringLiteral("说错就改口，以最后确认的为准。");
    case OnboardingShowcase::structure:
        return QStringLiteral("几件事一起说，自动列成清单。");
    case OnboardingShowcase::translation:
        return QStringLiteral("句尾加上「用英语」，就能翻译。");
    }
    return {};
}

OnboardingScenario scenario(OnboardingShowcase showcase)
{
    switch (showcase) {
    case OnboardingShowcase::cleanup:
    case OnboardingShowcase::correction:
        return OnboardingScenario::message;
    case OnboardingShowcase::structure:
        return OnboardingScenario::todo;
    case OnboardingShowcase::translation:
        return OnboardingScenario::email;
    }
    // A scenario has no empty value to return, unlike the texts above, so message is the fallback.
    return OnboardingScenario::message;
}

} // namespace OnboardingShowcases
