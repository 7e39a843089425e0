/*
 * Gives each reason a file grant is refused both a kind for code and a fixed Chinese sentence for
 * the model. The constructor is private, so the named factories are the one way to make an error
 * and the two cannot disagree.
 */
#pragma once

#include "support/AppError.h"

// A file grant that cannot be used for an upload.
class BrowserFileGrantError : public AppError {
public:
    enum class Kind { notFound, alreadyUsed, fileMissing };

    // Covers an unknown, an expired and another task's grant.
    static BrowserFileGrantError notFound()
    {
        return BrowserFileGrantError(Kind::notFound,
                                     QStringLiteral("文件授权不存在、已过期，或不属于当前任务；请重新让用户选择文件"));
    }
    static BrowserFileGrantError alreadyUsed()
    {
        return BrowserFileGrantError(Kind::alreadyUsed,
                                     QStringLiteral("这个文件授权已经使用过；如需再次上传，请重新让用户选择文件"));
    }
    static BrowserFileGrantError fileMissing()
    {
        return BrowserFileGrantError(Kind::fileMissing, QStringLiteral("用户选择的文件已经被移动或删除"));
    }

    Kind kind() const { return m_kind; }

private:
    BrowserFileGrantError(Kind kind, QString message)
        : AppError(std::move(message))
        , m_kind(kind)
    {}

    Kind m_kind;
};
