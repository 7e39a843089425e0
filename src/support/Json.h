#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

// Conventions of the JSON store files: dates as seconds since 2001-01-01 00:00:00 UTC (with fraction), UUIDs written
// upper-case and read in either case, absent optional fields left out, unknown keys ignored, and a missing required key
// or a wrong type anywhere making the whole document unreadable.
namespace Json {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr qint64 kReferenceDateOffset = 978307200;

double dateToJson(const QDateTime &date);
// An invalid QDateTime when the number is not a date (not finite, or tens of thousands of years away).
QDateTime dateFromJson(double secondsSince2001);
bool isDateInRange(double secondsSince2001);

QString uuidToJson(const QUuid &id);
std::optional<QUuid> uuidFromJson(const QString &text);

// Compact UTF-8 with "/" escaped inside texts, as the files have always been written.
QByteArray encode(const QJsonValue &value);
// Parses an object or array document; on failure returns nullopt and sets error.
std::optional<QJsonValue> parse(const QByteArray &bytes, QString *error);

// The elements of an array of objects, each as its own stretch of the text, so that a long list is parsed one element
// at a time and never stands in memory as one document. As strict as parse() of the whole: one array (after an
// optional byte-order mark), objects separated by commas, only white space around; the inside of each element is
// checked when it is parsed (parseObject). nullopt with the fault otherwise, and for an element that is no object.
std::optional<QList<QByteArrayView>> splitArrayOfObjects(QByteArrayView text, QString *error);
// One object's text.
std::optional<QJsonObject> parseObject(QByteArrayView text, QString *error);

// Lenient reading of a message (a server's, the extension's, a logged entry's payload): the value when it is a text,
// else the fallback.
QString stringOr(const QJsonValue &value, const QString &fallback = {});
// The field key of object when it is a text, else the fallback.
QString stringField(const QJsonObject &object, const QString &key, const QString &fallback = {});

// Reads the fields of one record. Each getter returns a neutral value on failure and remembers the first error, so
// a decoder reads every field and then checks ok() once.
class ObjectReader {
public:
    explicit ObjectReader(const QJsonValue &value);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const QJsonObject &object() const { return m_object; }
    void fail(const QString &message);

    bool has(const QString &key) const;  // present and not null

    // The end of a record decoder: the record when every field read well, else nullopt with the first error.
    template <typename T> std::optional<T> finish(T record, QString *error) const
    {
        if (!ok()) {
            if (error)
                *error = m_error;
            return std::nullopt;
        }
        return record;
    }

    QString string(const QString &key);
    std::optional<QString> optString(const QString &key);
    // An optional text checked as optString checks it, without copying it out.
    void checkOptString(const QString &key);
    bool boolean(const QString &key);
    std::optional<bool> optBool(const QString &key);
    qint64 integer(const QString &key);
    std::optional<qint64> optInteger(const QString &key);
    double number(const QString &key);
    std::optional<double> optNumber(const QString &key);
    QDateTime date(const QString &key);
    std::optional<QDateTime> optDate(const QString &key);
    QUuid uuid(const QString &key);
    std::optional<QUuid> optUuid(const QString &key);
    QStringList stringList(const QString &key);
    std::optional<QStringList> optStringList(const QString &key);
    QJsonObject object(const QString &key);
    std::optional<QJsonObject> optObject(const QString &key);
    QJsonArray array(const QString &key);
    std::optional<QJsonArray> optArray(const QString &key);

    // A required member that is itself a record (T::fromJson); a failure fails the reader and gives an empty record.
    template <typename T> T record(const QString &key)
    {
        QString error;
        auto value = T::fromJson(object(key), &error);
        if (!value) {
            fail(QStringLiteral("\"%1\": %2").arg(key, error));
            return T{};
        }
        return std::move(*value);
    }

    // A nested list whose elements decode with T::fromJson.
    template <typename T> QList<T> list(const QString &key)
    {
        const QJsonArray items = array(key);
        return decodeItems<T>(key, items);
    }
    template <typename T> std::optional<QList<T>> optList(const QString &key)
    {
        auto items = optArray(key);
        if (!items)
            return std::nullopt;
        return decodeItems<T>(key, *items);
    }

private:
    template <typename T> QList<T> decodeItems(const QString &key, const QJsonArray &items)
    {
        QList<T> out;
        out.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QString error;
            auto item = T::fromJson(items.at(i), &error);
            if (!item) {
                fail(QStringLiteral("\"%1\"[%2]: %3").arg(key).arg(i).arg(error));
                return {};
            }
            out.append(std::move(*item));
        }
        return out;
    }

    std::optional<QJsonValue> required(const QString &key);
    std::optional<QJsonValue> optional(const QString &key);
    void typeError(const QString &key, const char *expected);

    QJsonObject m_object;
    QString m_error;
};

// A list whose elements decode with T::fromJson(const QJsonValue &, QString *error); one bad element fails all.
template <typename T> std::optional<QList<T>> decodeList(const QJsonValue &value, QString *error)
{
    if (!value.isArray()) {
        if (error)
            *error = QStringLiteral("expected an array");
        return std::nullopt;
    }
    const QJsonArray items = value.toArray();
    QList<T> out;
    out.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QString itemError;
        auto item = T::fromJson(items.at(i), &itemError);
        if (!item) {
            if (error)
                *error = QStringLiteral("[%1]: %2").arg(i).arg(itemError);
            return std::nullopt;
        }
        out.append(std::move(*item));
    }
    return out;
}

template <typename T> QJsonArray encodeList(const QList<T> &items)
{
    QJsonArray out;
    for (const auto &item : items)
        out.append(item.toJson());
    return out;
}

} // namespace Json
