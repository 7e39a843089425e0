/*
 * Converts values to and from JSON text and reads objects field by field. parse and parseObject
 * lean on Qt's parser, while splitArrayOfObjects only finds the bounds of the elements, so that
 * each can be parsed alone. The ObjectReader getters don't stop at a fault: the reader keeps the
 * first message and the getter hands back a neutral or empty value, so the error has to be checked
 * before the values are relied on.
 */
#include "support/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace Json {

// Guards the cast in dateFromJson: 1e12 seconds is 1e15 milliseconds, which fits a qint64 and is
// still exact in a double. NaN and the infinities fail isfinite.
bool isDateInRange(double secondsSince2001)
{
    // About 30,000 years either way: far beyond any real date, and safe to convert to milliseconds.
    return std::isfinite(secondsSince2001) && std::abs(secondsSince2001) <= 1e12;
}

double dateToJson(const QDateTime &date)
{
    // The offset is taken off in milliseconds and the division comes last, so a date 1500 ms past
    // the reference gives 1.5 with a single rounding.
    return double(date.toMSecsSinceEpoch() - kReferenceDateOffset * 1000) / 1000.0;
}

QDateTime dateFromJson(double secondsSince2001)
{
    if (!isDateInRange(secondsSince2001))
        return {};
    // Rounded, not cut: a product that lands just under a whole millisecond would otherwise lose
    // one.
    const double ms = std::round(secondsSince2001 * 1000.0) + double(kReferenceDateOffset) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

QString uuidToJson(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromJson(const QString &text)
{
    // Only the 36-character hyphenated form; QUuid would also take braces.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString returns the null UUID for bad text too, so the text is compared to tell a genuine
    // null UUID from a failed parse.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QByteArray encode(const QJsonValue &value)
{
    QByteArray bytes;
    // QJsonDocument takes only an array or an object, so any other value is wrapped and unwrapped:
    // 5 becomes [5], mid(1) leaves 5], chopped(1) leaves 5.
    if (value.isArray())
        bytes = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        bytes = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else
        bytes = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    // A "/" can only stand inside a text in JSON, so escaping every one is exact.
    bytes.replace("/", "\\/");
    return bytes;
}

// The top level has to be an array or an object; a bare text or number written by encode does not
// read back here.
std::optional<QJsonValue> parse(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("invalid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    if (doc.isArray())
        return QJsonValue(doc.array());
    if (doc.isObject())
        return QJsonValue(doc.object());
    if (error)
        *error = QStringLiteral("empty JSON document");
    return std::nullopt;
}

// Qt's JSON parser refuses a document whose arrays and objects nest deeper than this.
constexpr qsizetype kMaxNesting = 1024;

// Walks text once without copying it: the views point into the caller's buffer, which must outlive
// them. Elements are delimited by bracket depth, not validated; a fault in the outline fails the
// whole split and reports its byte offset.
std::optional<QList<QByteArrayView>> splitArrayOfObjects(QByteArrayView text, QString *error)
{
    const auto fault = [&](qsizetype at, const char *what) -> std::optional<QList<QByteArrayView>> {
        if (error)
            *error = QStringLiteral("invalid JSON at offset %1: %2").arg(at).arg(QLatin1String(what));
        return std::nullopt;
    };
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto skipSpace = [&] {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i == n || p[i] != '[')
        return fault(i, "expected an array");
    ++i;
    skipSpace();
    QList<QByteArrayView> items;
    if (i < n && p[i] == ']') {
        ++i;
    } else {
        for (;;) {
            if (i == n || p[i] != '{')
                return fault(i, "expected an object");
            // To the bracket that closes the element; whether what lies between is well formed, its parse tells.
            const qsizetype start = i;
            // For {"a":[1]} depth goes 1, 2, 1, 0 and the last bracket ends the element. Both
            // kinds of bracket share the count, so {] passes here and is left for the element's
            // own parse to refuse.
            qsizetype depth = 0;
            bool inText = false;
            for (; i < n; ++i) {
                const char c = p[i];
                if (inText) {
                    // The character after a backslash is skipped, so an escaped quote does not end
                    // the text.
                    if (c == '\\')
                        ++i;
                    else if (c == '"')
                        inText = false;
                } else if (c == '"') {
                    // Brackets inside a text don't count, as in {"a":"}"}.
                    inText = true;
                } else if (c == '{' || c == '[') {
                    // Within the array, one level deeper than on its own: an element that parses alone at the limit
                    // would make the whole list unreadable.
                    if (++depth >= kMaxNesting)
                        return fault(i, "too deeply nested");
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    break;
                }
            }
            // A backslash as the last byte moves i one past n, hence >= here and n as the reported
            // offset.
            if (i >= n)
                return fault(n, "unterminated object");
            ++i;
            items.append(text.sliced(start, i - start));
            skipSpace();
            if (i < n && p[i] == ',') {
                ++i;
                skipSpace();
                // Back to the check for an opening brace, so a trailing comma fails: [{},] faults
                // at offset 4.
                continue;
            }
            if (i < n && p[i] == ']') {
                ++i;
                break;
            }
            return fault(i, "expected , or ]");
        }
    }
    skipSpace();
    if (i != n)
        return fault(i, "garbage after the array");
    return items;
}

QString stringOr(const QJsonValue &value, const QString &fallback)
{
    return value.isString() ? value.toString() : fallback;
}

QString stringField(const QJsonObject &object, const QString &key, const QString &fallback)
{
    // A missing key reads as undefined, which is no string, so it gives the fallback too.
    return stringOr(object.value(key), fallback);
}

std::optional<QJsonObject> parseObject(QByteArrayView text, QString *error)
{
    QJsonParseError parseError;
    // fromRawData wraps the bytes in place and needs no terminating NUL, so a view from
    // splitArrayOfObjects can be passed as it is.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("invalid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("expected an object");
        return std::nullopt;
    }
    return doc.object();
}

// A value that is no object leaves m_object empty; later required reads fail as well, but this
// first message is the one kept.
ObjectReader::ObjectReader(const QJsonValue &value)
{
    if (value.isObject())
        m_object = value.toObject();
    else
        fail(QStringLiteral("expected an object"));
}

void ObjectReader::fail(const QString &message)
{
    // An empty m_error stands for no fault so far, so a message must not be empty.
    if (m_error.isEmpty())
        m_error = message;
}

bool ObjectReader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull() && !it->isUndefined();
}

std::optional<QJsonValue> ObjectReader::required(const QString &key)
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd()) {
        fail(QStringLiteral("missing key \"%1\"").arg(key));
        return std::nullopt;
    }
    if (it->isNull()) {
        fail(QStringLiteral("null value for key \"%1\"").arg(key));
        return std::nullopt;
    }
    return *it;
}

// Absent and null both give no value and record no fault; a wrong type is left to the calling
// getter.
std::optional<QJsonValue> ObjectReader::optional(const QString &key)
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}

void ObjectReader::typeError(const QString &key, const char *expected)
{
    fail(QStringLiteral("wrong type for key \"%1\": expected %2").arg(key, QLatin1String(expected)));
}

namespace {

std::optional<qint64> toInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // An integer that Qt kept in 64 bits is taken as such; through a double, one above 2^53 could
    // change.
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong)
        return var.toLongLong();
    const double d = v.toDouble();
    // The bounds are -2^63 and 2^63; the lower one fits a qint64 and the upper does not, hence <
    // and >=. A double of 1000.0 passes, 2.5 is refused.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return qint64(d);
}

std::optional<QStringList> toStringList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    // One item that is not a string refuses the whole list; an empty array gives an empty list.
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

} // namespace

// Writes a required and an optional getter for one type. check and convert are pasted in after v
// is known to hold a value and may use it by that name; convert runs only once check has passed.
// The optional getter returns nullopt for a wrong type as for an absent key, and only the recorded
// error tells them apart.
#define QUILLON_JSON_GETTERS(Type, name, optName, check, convert, expected, neutral)                                  \
    Type ObjectReader::name(const QString &key)                                                                        \
    {                                                                                                                  \
        auto v = required(key);                                                                                        \
        if (!v)                                                                                                        \
            return neutral;                                                                                            \
        if (!(check)) {                                                                                                \
            typeError(key, expected);                                                                                  \
            return neutral;                                                                                            \
        }                                                                                                              \
        return convert;                                                                                                \
    }                                                                                                                  \
    std::optional<Type> ObjectReader::optName(const QString &key)                                                      \
    {                                                                                                                  \
        auto v = optional(key);                                                                                        \
        if (!v)                                                                                                        \
            return std::nullopt;                                                                                       \
        if (!(check)) {                                                                                                \
            typeError(key, expected);                                                                                  \
            return std::nullopt;                                                                                       \
        }                                                                                                              \
        return convert;                                                                                                \
    }

// A convert may dereference a parse result because its check has just run the same parse: integer,
// uuid and stringList parse twice for this.
QUILLON_JSON_GETTERS(QString, string, optString, v->isString(), v->toString(), "string", QString())
QUILLON_JSON_GETTERS(bool, boolean, optBool, v->isBool(), v->toBool(), "bool", false)
QUILLON_JSON_GETTERS(qint64, integer, optInteger, toInteger(*v).has_value(), *toInteger(*v), "integer", 0)
QUILLON_JSON_GETTERS(double, number, optNumber, v->isDouble(), v->toDouble(), "number", 0.0)
QUILLON_JSON_GETTERS(QDateTime, date, optDate, v->isDouble() && isDateInRange(v->toDouble()),
                     dateFromJson(v->toDouble()), "date (number)", QDateTime())
QUILLON_JSON_GETTERS(QUuid, uuid, optUuid, v->isString() && uuidFromJson(v->toString()).has_value(),
                     *uuidFromJson(v->toString()), "UUID text", QUuid())
QUILLON_JSON_GETTERS(QStringList, stringList, optStringList, toStringList(*v).has_value(), *toStringList(*v),
                     "list of strings", QStringList())
QUILLON_JSON_GETTERS(QJsonObject, object, optObject, v->isObject(), v->toObject(), "object", QJsonObject())
QUILLON_JSON_GETTERS(QJsonArray, array, optArray, v->isArray(), v->toArray(), "array", QJsonArray())

#undef QUILLON_JSON_GETTERS

void ObjectReader::checkOptString(const QString &key)
{
    // Nothing is returned: a wrong type is recorded as a fault, while an absent key or null
    // passes.
    if (const auto v = optional(key); v && !v->isString())
        typeError(key, "string");
}

} // namespace Json
