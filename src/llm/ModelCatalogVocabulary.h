#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <set>

// The words of the model catalogue. Each enumeration is stored and sent as its raw text; the cases are declared in the
// order in which the catalogue lists them, and a text that is no raw value is not a value of the type.

// A feature that needs a model; also the key of a slot assignment.
enum class ModelSlot { dictation, command, polish, vision, agent, search };

// What a model can do.
enum class ModelCapability { chat, vision, asr, realtime, search };

// The protocol family of a provider account.
enum class ProviderKind { dashscope, openAICompatible, volcengine };

// The reasoning switch of one model; wherever it is stored it is optional (absent = the model's own default).
enum class ThinkingMode { on, off };

using CapabilitySet = std::set<ModelCapability>;

QString toString(ModelSlot slot);
QString toString(ModelCapability capability);
QString toString(ProviderKind kind);
QString toString(ThinkingMode mode);

// fromString<ModelSlot>("dictation"); none for any text that is not exactly a raw value.
template <typename E> std::optional<E> fromString(const QString &text);
template <> std::optional<ModelSlot> fromString<ModelSlot>(const QString &text);
template <> std::optional<ModelCapability> fromString<ModelCapability>(const QString &text);
template <> std::optional<ProviderKind> fromString<ProviderKind>(const QString &text);
template <> std::optional<ThinkingMode> fromString<ThinkingMode>(const QString &text);

const QList<ModelSlot> &allModelSlots();
const QList<ModelCapability> &allModelCapabilities();
const QList<ProviderKind> &allProviderKinds();

// The capability a slot needs and the provider kinds it accepts (in preference order); shared by the slot pickers
// and slot resolution.
ModelCapability requiredCapability(ModelSlot slot);
const QList<ProviderKind> &allowedKinds(ModelSlot slot);
