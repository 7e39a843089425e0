/*
 * Translates the catalogue's enumerations to and from their stored text and holds the rules on
 * which models fit which slot. One table per enumeration feeds both directions, so writing and
 * reading can't drift apart, and it also supplies the ordered lists of values. The raw texts end
 * up in saved settings, so changing one makes existing data unreadable or orphans a slot
 * assignment. requiredCapability and allowedKinds are separate switches that must be extended
 * along with the slots.
 */
#include "llm/ModelCatalogVocabulary.h"

#include <array>
#include <utility>

namespace {

// Compares exactly, with case: "chat" is found, "Chat" and the empty text are not. Callers must
// handle the missing value, as stored text may come from elsewhere.
template <typename E, size_t N>
std::optional<E> lookup(const std::array<std::pair<E, const char *>, N> &table, const QString &text)
{
    for (const auto &[value, raw] : table)
        if (text == QLatin1String(raw))
            return value;
    return std::nullopt;
}

// A value without a row gives an empty string instead of an error, so each new enumerator needs a
// row; otherwise it would be written as empty text that lookup cannot read back.
template <typename E, size_t N> QString rawOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[v, raw] : table)
        if (v == value)
            return QLatin1String(raw);
    return {};
}

// The size is part of the type: adding a row means raising it, or the code does not compile. The
// order of the rows is the order allModelSlots() returns.
constexpr std::array<std::pair<ModelSlot, const char *>, 6> kSlots{{
    {ModelSlot::dictation, "dictation"},
    {ModelSlot::command, "command"},
    {ModelSlot::polish, "polish"},
    {ModelSlot::vision, "vision"},
    {ModelSlot::agent, "agent"},
    {ModelSlot::search, "search"},
}};

constexpr std::array<std::pair<ModelCapability, const char *>, 5> kCapabilities{{
    {ModelCapability::chat, "chat"},
    {ModelCapability::vision, "vision"},
    {ModelCapability::asr, "asr"},
    {ModelCapability::realtime, "realtime"},
    {ModelCapability::search, "search"},
}};

constexpr std::array<std::pair<ProviderKind, const char *>, 3> kKinds{{
    {ProviderKind::dashscope, "dashscope"},
    {ProviderKind::openAICompatible, "openAICompatible"},
    {ProviderKind::volcengine, "volcengine"},
}};

constexpr std::array<std::pair<ThinkingMode, const char *>, 2> kThinking{{
    {ThinkingMode::on, "on"},
    {ThinkingMode::off, "off"},
}};

// Keeps the order of the table, so reordering rows changes the order in which callers see the
// values.
template <typename E, size_t N> QList<E> casesOf(const std::array<std::pair<E, const char *>, N> &table)
{
    QList<E> out;
    for (const auto &entry : table)
        out.append(entry.first);
    return out;
}

} // namespace

QString toString(ModelSlot slot) { return rawOf(kSlots, slot); }
QString toString(ModelCapability capability) { return rawOf(kCapabilities, capability); }
QString toString(ProviderKind kind) { return rawOf(kKinds, kind); }
QString toString(ThinkingMode mode) { return rawOf(kThinking, mode); }

template <> std::optional<ModelSlot> fromString<ModelSlot>(const QString &text) { return lookup(kSlots, text); }
template <> std::optional<ModelCapability> fromString<ModelCapability>(const QString &text)
{
    return lookup(kCapabilities, text);
}
template <> std::optional<ProviderKind> fromString<ProviderKind>(const QString &text) { return lookup(kKinds, text); }
template <> std::optional<ThinkingMode> fromString<ThinkingMode>(const QString &text)
{
    return lookup(kThinking, text);
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid; the same holds for the lists below.
const QList<ModelSlot> &allModelSlots()
{
    static const QList<ModelSlot> all = casesOf(kSlots);
    return all;
}

const QList<ModelCapability> &allModelCapabilities()
{
    static const QList<ModelCapability> all = casesOf(kCapabilities);
    return all;
}

const QList<ProviderKind> &allProviderKinds()
{
    static const QList<ProviderKind> all = casesOf(kKinds);
    return all;
}

// Several slots may need the same capability: polish and agent both take a chat model. There is no
// default case, so compilers can warn when a new slot is not handled; the final return covers
// values outside the enumeration.
ModelCapability requiredCapability(ModelSlot slot)
{
    switch (slot) {
    case ModelSlot::dictation: return ModelCapability::asr;
    case ModelSlot::command: return ModelCapability::realtime;
    case ModelSlot::polish: return ModelCapability::chat;
    case ModelSlot::vision: return ModelCapability::vision;
    case ModelSlot::agent: return ModelCapability::chat;
    case ModelSlot::search: return ModelCapability::search;
    }
    return ModelCapability::chat;
}

// The order inside each list carries meaning, since dashscope comes first where more than one kind
// is accepted. The lists are static because the function returns references to them.
const QList<ProviderKind> &allowedKinds(ModelSlot slot)
{
    static const QList<ProviderKind> recognition{ProviderKind::dashscope, ProviderKind::volcengine};
    static const QList<ProviderKind> dashscopeOnly{ProviderKind::dashscope};
    static const QList<ProviderKind> chat{ProviderKind::dashscope, ProviderKind::openAICompatible};
    static const QList<ProviderKind> openAIOnly{ProviderKind::openAICompatible};
    switch (slot) {
    case ModelSlot::dictation: return recognition;
    case ModelSlot::command: return dashscopeOnly;
    case ModelSlot::polish:
    case ModelSlot::vision:
    case ModelSlot::agent: return chat;
    case ModelSlot::search: return openAIOnly;
    }
    return chat;
}
