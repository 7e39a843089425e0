#pragma once

#include <QString>

// Built-in recognition endpoints, used when a provider names none. The recognition clients expose them as their
// defaultEndpoint(); the model catalogue writes the Volcengine one into the providers it creates.
inline const QString kFunASRDefaultEndpoint = QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference");
inline const QString kVolcASRDefaultEndpoint =
    QStringLiteral("wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async");
